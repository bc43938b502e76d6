/*
 * Runs one board's firmware upload from start to end on the calling thread. The sender id picks a
 * configuration section and a file code; these give the name of an image in the uploads folder,
 * which is read whole into the record before a socket is opened. A loop then lets the state
 * machine send and hands it the board's reply, until the machine has completed or the shared abort
 * flag is set. A failure before the loop ends the task with a published load failure.
 */
#include "system/FirmwareUpdate.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "link/UdpSocket.h"
#include "model/FieldLookup.h"
#include "system/FirmwareUpdateInfo.h"
#include "system/NetworkUtils.h"
#include "system/SystemUtility.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// The section is held by address and read only at the lookup, so the table does not depend on the
// Section strings being constructed before it.
struct ImageCode
{
    int sender;
    const std::string* section;
    const char* code;
};

// The image of a device by its sender id: the section naming it and its file code.
const ImageCode cImageCodes[] = {
    {1, &Section::cBoardUpdate, "SB"},    {2, &Section::cBoardUpdate, "DB"},   {5, &Section::cBoardUpdate, "WB"},
    {6, &Section::cDisplayUpdate, "AN"},  {7, &Section::cDisplayUpdate, "84"}, {8, &Section::cDisplayUpdate, "MF"},
    {10, &Section::cBoardUpdate, "AB"},   {14, &Section::cBoardUpdate, "IF"},  {17, &Section::cBoardUpdate, "KV"},
    {24, &Section::cBoardUpdate, "PC"},   {32, &Section::cDisplayUpdate, "PH"}, {36, &Section::cBoardUpdate, "K3"},
    {37, &Section::cBoardUpdate, "NM"},
};

// Returns a pointer into the static table, valid for the life of the process, or nullptr for a
// sender that has no image.
const ImageCode* FindImageCode(int sender)
{
    for (const ImageCode& entry : cImageCodes)
        if (entry.sender == sender)
            return &entry;
    return nullptr;
}

// A stem names an image only with "BD" or "DS" in front and letters, digits, '_' and
// '-' after: nothing that leaves the uploads folder.
bool IsImageStem(const std::string& stem)
{
    if (stem.rfind("BD", 0) != 0 && stem.rfind("DS", 0) != 0)
        return false;
    // The check covers the whole stem, so a path separator is refused wherever it stands:
    // "BD/../x" is cut at its first dot to "BD/" and fails here.
    for (const char c : stem)
    {
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '_' && c != '-')
            return false;
    }
    return true;
}

// Closes a descriptor at the end of its scope.
class Descriptor
{
public:
    // Takes ownership of the descriptor. The negative result of a failed open may be passed in:
    // Get() shows it and the destructor skips it.
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    // A copy would close the same number twice, and by then it could belong to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// Reads the whole of an open regular file of the given size; false on a read error or
// when the file changed its size.
bool ReadWhole(int descriptor, size_t size, std::string& bytes)
{
    bytes.assign(size, '\0');
    size_t done = 0;
    while (done < size)
    {
        const ssize_t count = ::read(descriptor, &bytes[done], size - done);
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 is the end of the file before size bytes were read: a file measured at 5000
        // bytes and then cut to 3000 ends here with false.
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

// The uploads folder's image of the file name, checked and read into the record.
bool ReadImage(const std::string& fileName, FirmwareUpdateInfo& record)
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return false;
    const std::string uploads = std::string(home) + "/" + SystemUtility::cFileUploadsDirectory;
    Descriptor folder(::open(uploads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return false;
    // A link is never followed, and a FIFO cannot block the open.
    Descriptor file(::openat(folder.Get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0)
        return false;
    struct stat status
    {
    };
    // The checks look at the open descriptor, not the name, so they hold for the very file that is
    // read below even if the name is given to another file meanwhile.
    if (::fstat(file.Get(), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
    {
        errno = 0;
        EventLogger::ErrorRateLimit(FirmwareUpdate::cImageLogId, "Firmware Update: %s is not a regular file",
                                    fileName.c_str());
        return false;
    }
    if (status.st_size <= 0 || static_cast<uintmax_t>(status.st_size) > SystemUtility::cMaxFirmwareImageBytes)
    {
        errno = 0;
        EventLogger::ErrorRateLimit(FirmwareUpdate::cImageSizeLogId,
                                    "Firmware Update: %s has %lld bytes, not 1 to %llu", fileName.c_str(),
                                    static_cast<long long>(status.st_size),
                                    static_cast<unsigned long long>(SystemUtility::cMaxFirmwareImageBytes));
        return false;
    }
    // The bytes are read into a local first, so a failed read leaves the record's image and size
    // as they were.
    std::string bytes;
    if (!ReadWhole(file.Get(), static_cast<size_t>(status.st_size), bytes))
        return false;
    // The narrowing relies on cMaxFirmwareImageBytes staying within the range of int32_t; keep
    // that in mind when raising the limit.
    record.imageSize = static_cast<int32_t>(status.st_size);
    // str() replaces the content and puts the read position at the start; clear() drops an
    // end-of-file or fail state that would stop later reads.
    record.image.str(bytes);
    record.image.clear();
    return true;
}
} // namespace

bool FirmwareUpdate::IsBoardNetworkAddress(const std::string& address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return false;
    const uint32_t host = ntohl(parsed.s_addr);
    return (host & 0xFFFF0000U) == 0xAC100000U; // 172.16.0.0/16
}

bool FirmwareUpdate::OpenFirmwareUpdateFile(ConfigManager& config, FirmwareUpdateInfo& record)
{
    const ImageCode* code = FindImageCode(static_cast<int>(record.senderId));
    if (code == nullptr)
    {
        EventLogger::ErrorRateLimit(cBoardTypeLogId, "Firmware Update: Unexpected Board Type");
        return false;
    }
    const std::string value = config.GetStringValue(*code->section, Key::cUpdateFile);
    if (value.empty())
    {
        EventLogger::ErrorRateLimit(cNoUpdateFileLogId, "Firmware Update: No Update File Found");
        return false;
    }
    // Everything from the first dot on is dropped; a value without a dot is taken whole.
    const std::string stem = value.substr(0, value.find('.'));
    if (!IsImageStem(stem))
    {
        // The value is the front end's text: only so much of it goes to the log.
        EventLogger::ErrorRateLimit(cStemLogId, "Unexpected format in Firmware stem %.64s", value.c_str());
        return false;
    }
    // The two-letter prefix gives way to the board's code: for sender 5 the value "BD1234.zip" has
    // the stem "BD1234" and names "WB1234.cry". IsImageStem has made sure that there are two
    // characters to skip.
    const std::string codeStem = code->code + stem.substr(2);
    if (!ReadImage(codeStem + ".cry", record))
    {
        // After a wrong file type or size this is the second line in the log; ReadImage has
        // already given the exact reason.
        EventLogger::ErrorRateLimit(cOpenImageLogId, "Firmware Update: Unable to open file %s.cry", codeStem.c_str());
        return false;
    }
    return true;
}

// The address and the abort pointer are taken by value because the task runs on after the caller
// that started it has returned. The configuration and the bus are not copied and must outlive the
// task.
void FirmwareUpdate::UpdateBoard(ConfigManager& config, MessageQueue<DataItem>* bus, uint16_t senderPair,
                                 std::string ipAddress, int progressInstance,
                                 std::shared_ptr<std::atomic<bool>> abort,
                                 FirmwareUpdateStateMachine::BootRequestSender bootRequestSender)
{
    // Declared outside the try block because the handler below still needs it to publish the
    // failure. The sender pair holds the id in its high byte and the instance in its low byte:
    // 0x0503 is sender 5, instance 3.
    FirmwareUpdateInfo record;
    record.senderId = static_cast<eSenderId>(senderPair >> 8);
    record.senderInstance = static_cast<eSenderInstance>(senderPair & 0xFF);
    record.boardName = FieldLookup::GetStringForSenderId(record.senderId);
    record.ipAddress = ipAddress;
    record.progressInstance = progressInstance;

    EventLogger::LogEventRateLimit(cTaskLogId, "Begin firmware update for board %s with IP %s",
                                   record.boardName.c_str(), record.ipAddress.c_str());
    record.PublishProgress(bus, FirmwareUpdateInfo::cProgressStarted);
    try
    {
        FirmwareUpdateStateMachine machine(std::move(bootRequestSender));
        if (!OpenFirmwareUpdateFile(config, record))
        {
            record.PublishLoadFailed(bus);
            return;
        }
        in_addr boardAddress{};
        if (::inet_pton(AF_INET, record.ipAddress.c_str(), &boardAddress) != 1)
        {
            errno = 0;
            EventLogger::ErrorRateLimit(cAddressLogId, "Firmware Update: %s is no IPv4 address",
                                        record.ipAddress.c_str());
            record.PublishLoadFailed(bus);
            return;
        }
        UdpSocket socket;
        if (!socket.Open())
        {
            EventLogger::ErrorRateLimit(cSocketLogId, "Firmware Update: Failed to open socket");
            record.PublishLoadFailed(bus);
            return;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = NetworkUtils::GetInternalInterface(); // 0: any
        // Port 0 lets the system choose a free port, so updates of several boards can run at the
        // same time.
        local.sin_port = 0;
        if (!socket.Bind(local))
        {
            EventLogger::ErrorRateLimit(cBindLogId, "Firmware Update: Failed to bind socket");
            record.PublishLoadFailed(bus);
            return;
        }
        // Connected, the socket takes datagrams from the board's bootloader port only.
        sockaddr_in board{};
        board.sin_family = AF_INET;
        board.sin_addr = boardAddress;
        board.sin_port = htons(cBootloaderPort);
        if (!socket.Connect(board))
        {
            EventLogger::ErrorRateLimit(cConnectLogId, "Firmware Update: Failed to connect socket");
            record.PublishLoadFailed(bus);
            return;
        }

        record.PublishLoading(bus);
        std::vector<unsigned char> buffer(cReceiveSize);
        // The abort flag is looked at once per cycle, so a stop takes effect only after the
        // current send and wait. The loop then ends without publishing a failure.
        while (!machine.Completed() && !abort->load())
        {
            machine.SendCommand(record, bus, socket.Descriptor());
            // Sending can itself complete the update; without this check the task would wait for a
            // reply that no longer matters.
            if (machine.Completed())
                break;
            const int ready = socket.WaitReadable(cReplyWaitMs);
            if (ready < 0)
            {
                if (errno != EINTR)
                    EventLogger::ErrorRateLimit(cWaitLogId, "Firmware Update Select Failure");
                continue;
            }
            // A silent board brings SendCommand round again after each wait, so any repeat of a
            // lost packet has to come from there.
            if (ready == 0)
                continue;
            const long received = socket.Receive(buffer.data(), buffer.size());
            // A failed receive is handed on as zero bytes; a plain cast of -1 would claim a huge
            // count and send the machine far past the buffer.
            machine.HandleResponse(record, bus, buffer.data(), received < 0 ? 0UL : static_cast<unsigned long>(received));
        }
    }
    catch (const std::exception& error)
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cTaskFailedLogId, "Firmware Update of %s failed: %s", record.boardName.c_str(),
                                    error.what());
        record.PublishLoadFailed(bus);
    }
}
