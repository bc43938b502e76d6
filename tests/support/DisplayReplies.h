#pragma once

#include "config/ConfigManagerImplementation.h"
#include "displays/RequestHandler.h"
#include "support/CapturingSender.h"
#include "support/RecordingDatabase.h"

#include <memory>
#include <string>
#include <vector>

// A request handler whose messages are captured, with the configuration and database
// the display handlers under test share with it. Each captured message reads as
// "recipient/instance type bitfield text".
class DisplayReplies
{
public:
    DisplayReplies()
        : capture(new CapturingSender),
          requests(std::make_unique<RequestHandler>(std::unique_ptr<MulticastSenderInterface>(capture), &config,
                                                    &database))
    {
    }

    // A new request handler (and capture), whose own display handlers load the
    // configuration as it is now.
    void Restart()
    {
        requests.reset();
        capture = new CapturingSender;
        requests = std::make_unique<RequestHandler>(std::unique_ptr<MulticastSenderInterface>(capture), &config,
                                                    &database);
    }

    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const std::vector<unsigned char>& m : capture->Sent())
            texts.push_back(std::to_string(m[9]) + "/" + std::to_string(m[10]) + " " + static_cast<char>(m[11]) +
                            " " + std::to_string(m[12]) + " " + std::string(m.begin() + 16, m.end()));
        return texts;
    }

    // The queued configuration writes as "section/key=value".
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (const RecordingDatabase::Update& u : database.Updates())
            rows.push_back(u.section + "/" + u.key + "=" + u.value);
        return rows;
    }

    static std::vector<unsigned char> Bytes(const std::string& text)
    {
        return std::vector<unsigned char>(text.begin(), text.end());
    }

    ConfigManagerImplementation config;
    RecordingDatabase database;
    CapturingSender* capture;
    std::unique_ptr<RequestHandler> requests;
};
