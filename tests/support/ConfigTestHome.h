/*
 * Points HOME at a newly made directory for as long as the object lives, so code that looks up its
 * files through HOME meets only what the test wrote there. The defaults from WriteDefaults name
 * config.db, the same file that Exec and Rows open through DatabasePath. Rows reads the table and
 * Table folds those rows into a map. HOME belongs to the whole process, so objects that overlap
 * must be destroyed in reverse order of construction for the first value to come back.
 */
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

// A fresh home folder for one test, set as HOME, with helpers to write files into it
// and to look at the configuration table directly.
class ConfigTestHome
{
public:
    using Row = std::tuple<std::string, std::string, std::string>;

    ConfigTestHome()
    {
        // mkdtemp overwrites the six X in place, so it needs the string's own writable buffer.
        std::string pattern = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/home-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp");
        // Copied before setenv below replaces the value.
        m_previous = std::getenv("HOME") ? std::getenv("HOME") : "";
        m_path = pattern;
        setenv("HOME", m_path.c_str(), 1);
    }
    // Only the variable is put back; the folder and its files stay on disk.
    ~ConfigTestHome() { setenv("HOME", m_previous.c_str(), 1); }

    // The destructor of a copy would put HOME back while the original is still in use.
    ConfigTestHome(const ConfigTestHome&) = delete;
    ConfigTestHome& operator=(const ConfigTestHome&) = delete;

    const std::string& Path() const { return m_path; }

    // Writes a file under the home folder, making its folders.
    void WriteFile(const std::string& relativePath, const std::string& content) const
    {
        std::string path = m_path;
        size_t start = 0;
        // Each slash ends one more parent: "OZProc/conf/OZ_Config.cfg" makes OZProc, then
        // OZProc/conf. The result of mkdir is ignored, since an earlier call may have made the
        // folder.
        for (size_t slash = relativePath.find('/'); slash != std::string::npos;
             slash = relativePath.find('/', start))
        {
            path = m_path + "/" + relativePath.substr(0, slash);
            mkdir(path.c_str(), 0777);
            start = slash + 1;
        }
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the method returns.
        std::ofstream(m_path + "/" + relativePath, std::ios::binary) << content;
    }

    // The defaults file with the database switched on (file config.db) and the given text.
    void WriteDefaults(const std::string& extra = std::string()) const
    {
        WriteFile("OZProc/conf/OZ_Config.cfg",
                  "[Connections]\nUseDb=true\n[Database]\nDatabasePath=config.db\n" + extra);
    }

    std::string DatabasePath() const { return m_path + "/config.db"; }

    // Runs SQL on the configuration database through a connection of its own.
    void Exec(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        sqlite3_open(DatabasePath().c_str(), &db);
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        // Copied before sqlite3_free releases the message; the throw waits until the connection is
        // closed.
        std::string text = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        if (rc != SQLITE_OK)
            throw std::runtime_error(text);
    }

    // Every row of tblConfig in id order.
    std::vector<Row> Rows() const
    {
        std::vector<Row> rows;
        sqlite3* db = nullptr;
        sqlite3_open(DatabasePath().c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        // Without the table the prepare fails and the result is empty, the same as for a table
        // with no rows.
        if (sqlite3_prepare_v2(db, "SELECT section,key,value FROM tblConfig ORDER BY id;", -1, &statement,
                               nullptr) == SQLITE_OK)
        {
            while (sqlite3_step(statement) == SQLITE_ROW)
            {
                auto text = [&](int column) {
                    const unsigned char* value = sqlite3_column_text(statement, column);
                    // Asked for after sqlite3_column_text, so the count fits the converted text;
                    // using it keeps embedded zero bytes.
                    const int bytes = sqlite3_column_bytes(statement, column);
                    return value ? std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(bytes))
                                 : std::string();
                };
                rows.emplace_back(text(0), text(1), text(2));
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

    // The rows as section -> key -> value, names lower-cased.
    std::map<std::string, std::map<std::string, std::string>> Table() const
    {
        std::map<std::string, std::map<std::string, std::string>> table;
        // Of rows whose names differ only in case, the one with the highest id wins, as Rows
        // delivers it last.
        for (const Row& row : Rows())
            table[Lower(std::get<0>(row))][Lower(std::get<1>(row))] = std::get<2>(row);
        return table;
    }

    static std::string Lower(std::string text)
    {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    static bool Exists(const std::string& path)
    {
        // Folders count as existing too.
        struct stat info;
        return stat(path.c_str(), &info) == 0;
    }

    static std::string ReadFile(const std::string& path)
    {
        // A missing file reads as an empty string, just like an empty one.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
    std::string m_previous;
};
