/*
 * Stands in for the data store with one map of doubles that a test fills and clears. Each
 * retrieval looks the field up there, converts the double to the type asked for and returns false
 * on a miss, leaving the caller's output as it was. Angle and float lookups go through Find, which
 * treats pair 0 as a wildcard; char and int lookups go through Exact, where 0 is a key like any
 * other. The age arguments never affect a result.
 */
#pragma once

#include "core/Angle.h"
#include "core/DataElement.h"
#include "store/DataStore.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

// A data store that answers from values the test sets: by field and exact sender
// pair, any age. The float retrieval with pair 0 takes the field from any pair.
class FakeDataStore : public DataStore
{
public:
    // Setting the same field and pair again replaces the earlier value.
    void Set(eFieldId field, unsigned short senderPair, double value) { m_values[{field, senderPair}] = value; }
    void Remove(eFieldId field, unsigned short senderPair) { m_values.erase({field, senderPair}); }

    bool RetrieveDataElement(eFieldId, unsigned short, std::shared_ptr<DataElement>&, int) override { return false; }
    bool RetrieveAngleData(eFieldId field, unsigned short pair, Angle& angle, int) override
    {
        double value = 0.0;
        if (!Find(field, pair, value))
            return false;
        angle = Angle(value);
        return true;
    }
    bool RetrieveAngleData(eFieldId field, unsigned short pair1, unsigned short pair2, Angle& angle,
                           int age) override
    {
        // The second pair is tried only when the first has no value, so the first wins when both
        // are set.
        return RetrieveAngleData(field, pair1, angle, age) || RetrieveAngleData(field, pair2, angle, age);
    }
    bool RetrieveCharData(eFieldId field, unsigned short pair, char& value, int) override
    {
        double v = 0.0;
        if (!Exact(field, pair, v))
            return false;
        value = static_cast<char>(v);
        return true;
    }
    bool RetrieveFloatData(eFieldId field, unsigned short pair, double& value, int) override
    {
        return Find(field, pair, value);
    }
    bool RetrieveFloatData(eFieldId field, unsigned short pair1, unsigned short pair2, double& value,
                           int age) override
    {
        return RetrieveFloatData(field, pair1, value, age) || RetrieveFloatData(field, pair2, value, age);
    }
    bool RetrieveIntData(eFieldId field, unsigned short pair, int& value, int) override
    {
        double v = 0.0;
        if (!Exact(field, pair, v))
            return false;
        // The cast drops the fraction: a stored 2.9 is read as 2, and -2.9 as -2.
        value = static_cast<int>(v);
        return true;
    }
    bool RetrieveIntData(eFieldId field, unsigned short pair1, unsigned short pair2, int& value, int age) override
    {
        return RetrieveIntData(field, pair1, value, age) || RetrieveIntData(field, pair2, value, age);
    }
    bool RetrieveMetaData(eFieldId, unsigned short, unsigned short, std::string&, int) override { return false; }
    bool RetrieveMetaData(eFieldId, unsigned short, std::string&, int) override { return false; }

private:
    bool Exact(eFieldId field, unsigned short pair, double& value) const
    {
        auto it = m_values.find({field, pair});
        if (it == m_values.end())
            return false;
        value = it->second;
        return true;
    }
    bool Find(eFieldId field, unsigned short pair, double& value) const
    {
        if (pair != 0)
            return Exact(field, pair, value);
        // The map is ordered by field, then by pair, so the wildcard takes the lowest pair set:
        // with values under pairs 7 and 3, it returns the one under 3.
        for (const auto& entry : m_values)
            if (entry.first.first == field)
            {
                value = entry.second;
                return true;
            }
        return false;
    }

    std::map<std::pair<eFieldId, unsigned short>, double> m_values;
};
