#pragma once

#include "navigation/WindData.h"

#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "support/BusCapture.h"
#include "support/FakeDataStore.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// A wind component on a running bus, over a data store the test fills, with the items it
// publishes kept by field.
class WindFixture : public ::testing::Test
{
protected:
    using Values = std::map<eFieldId, double>;

    std::unique_ptr<WindData> Build(DataStore* store = nullptr, HeelAngle* heel = nullptr)
    {
        return std::make_unique<WindData>(m_config, nullptr, &m_database, store != nullptr ? *store : m_store, heel,
                                          m_capture.Bus());
    }

    // One input of that sender and instance; the wind component's answer is what Published
    // gives afterwards.
    void Publish(DataItem item)
    {
        m_capture.Bus()->PublishData(std::move(item));
        m_capture.Wait();
    }

    static DataItem Input(eSenderId sender, eSenderInstance instance) { return DataItem(sender, instance, nullptr, 'A'); }

    // An NMEA-style input with a raw angle (degrees) and a raw speed (knots).
    void Wind(eSenderId sender, eSenderInstance instance, double angle, double speed)
    {
        DataItem item = Input(sender, instance);
        item.AddFloatDataElement(eFieldRawMAWADeg, angle, true);
        item.AddFloatDataElement(eFieldRawMAWSKts, speed, true);
        Publish(std::move(item));
    }

    // The elements of every item the wind component published (link 'P'), in order.
    std::vector<Values> Outputs()
    {
        std::vector<Values> outputs;
        for (const DataItem& item : m_capture.Wait())
        {
            if (item.m_linkId != DataItem::ConvertLinkIdtoEnum('P'))
                continue;
            Values values;
            for (const auto& element : item.m_elements)
                values[element->m_fieldId] = element->m_value;
            outputs.push_back(values);
        }
        return outputs;
    }

    Values Last()
    {
        std::vector<Values> outputs = Outputs();
        return outputs.empty() ? Values() : outputs.back();
    }

    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    BusCapture m_capture;
};
