// The field value queries of the web interface: "fieldid" with a list of ids and
// "fieldidjson" with a query document.
#include "web/WebRequestHandler.h"

#include "core/DataElement.h"
#include "core/StringUtils.h"
#include "store/DataStoreImplementation.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <climits>
#include <cstdio>
#include <stdexcept>

namespace
{
const char* const cNotAvailable = "n/a";
const char* const cParseFailure = "Failed to Parse JSON Data<BR>";
const char* const cExceptionThrown = "Exception Thrown";
const char* const cJSONId = "id";
const char* const cJSONPresent = "pr";
const char* const cJSONData = "da";

// The compact writer, with '<', '>' and '&' inside strings written as \u escapes: the
// answer is still the same JSON and stays inert when a browser shows it as HTML.
class HTMLSafeWriter : public rapidjson::Writer<rapidjson::StringBuffer>
{
public:
    using Base = rapidjson::Writer<rapidjson::StringBuffer>;
    using Base::Base;

    bool String(const Ch* text, rapidjson::SizeType length, bool = false)
    {
        static const char cHex[] = "0123456789abcdef";
        std::string quoted;
        quoted.reserve(length + 2);
        quoted += '"';
        for (rapidjson::SizeType i = 0; i < length; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            switch (c)
            {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\b': quoted += "\\b"; break;
            case '\f': quoted += "\\f"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&')
                {
                    quoted += "\\u00";
                    quoted += cHex[c >> 4];
                    quoted += cHex[c & 0xF];
                }
                else
                {
                    quoted += static_cast<char>(c);
                }
            }
        }
        quoted += '"';
        return RawValue(quoted.c_str(), quoted.size(), rapidjson::kStringType);
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy = false) { return String(text, length, copy); }
};

// Reads a document only to find how deep it nests; stops the reader past the limit.
class DepthLimit : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthLimit>
{
public:
    explicit DepthLimit(unsigned limit) : m_limit(limit) {}
    bool StartObject() { return ++m_depth <= m_limit; }
    bool EndObject(rapidjson::SizeType)
    {
        --m_depth;
        return true;
    }
    bool StartArray() { return ++m_depth <= m_limit; }
    bool EndArray(rapidjson::SizeType)
    {
        --m_depth;
        return true;
    }

private:
    unsigned m_limit;
    unsigned m_depth = 0;
};

// The first member of the name, in any case ("ID" and "Da" are "id" and "da"), as the
// documents have always been read.
rapidjson::Value* Member(rapidjson::Value& object, const char* name)
{
    for (auto& member : object.GetObject())
    {
        if (string_compare(std::string(member.name.GetString(), member.name.GetStringLength()), name))
            return &member.value;
    }
    return nullptr;
}
} // namespace

bool WebRequestHandler::ReadQueriedField(const std::string& text, eFieldId& field)
{
    if (text.empty())
        return false;
    long long id = 0;
    if (!read_id(text, id))
        throw std::invalid_argument("no field id: " + text);
    if (id == 0)
        return false;
    // An id beyond the field id range is never stored: it reads as missing.
    field = (id < INT32_MIN || id > INT32_MAX) ? eFieldNotConfigured : static_cast<eFieldId>(id);
    return true;
}

int WebRequestHandler::HandleFieldIdRequest(const ParameterMap& parameters, std::string& reply)
{
    const std::string value = Value(parameters, cFieldId);
    const std::string senderName = trim(Value(parameters, cSenderId));
    const eSenderId sender = senderName.empty() ? eSenderNone : Sender::GetSenderIdFromString(senderName);

    if (value.size() <= 1 || value.compare(0, 2, "0x") != 0)
        return HandleStatusPage(value, parameters, sender, reply);

    unsigned short pair = 0;
    if (sender != eSenderNone)
    {
        // An instance that is no whole decimal number of one byte throws: 400.
        const std::string instance = trim(Value(parameters, cSenderInstance));
        const long long number = instance.empty() ? static_cast<long long>(eInstanceAny)
                                                  : ReadWholeNumber(instance, cSenderInstance, 0, cMaxInstance);
        pair = static_cast<unsigned short>((sender << 8) | number);
    }
    return FieldUpdateList(string_split(value, ','), pair, reply);
}

std::string WebRequestHandler::ValueHTML(const DataElement& element, unsigned short node)
{
    const std::string text = element.ToString(node);
    if (element.m_text.empty())
        return text;
    // The element carries text from outside: where the value text shows it, all of it is
    // escaped (the rows that show a text add no markup of their own).
    DataElement withoutText = element;
    withoutText.m_text.clear();
    return withoutText.ToString(node) == text ? text : html_escape(text);
}

bool WebRequestHandler::FindQueriedValue(eFieldId field, unsigned short senderPair, FieldMap& fields,
                                         bool& fieldsRead, std::shared_ptr<DataElement>& element,
                                         unsigned short& formatPair)
{
    formatPair = senderPair;
    if ((senderPair >> 8) != eSenderDummyId)
        return m_dataStore.RetrieveDataElement(field, senderPair, element, cFieldQueryMaxAgeMs);
    // The freshest-source form reads the whole value map, once for the whole request.
    if (!fieldsRead)
    {
        m_dataStore.GetDataMap(fields);
        fieldsRead = true;
    }
    const auto entries = fields.find(field);
    if (entries == fields.end())
        return false;
    // Each value only as a retrieval would take it (claims and age).
    auto takes = [](const StoredDataItem::value_type& entry)
    { return DataStoreImplementation::Retrievable(*entry.second, entry.first, cFieldQueryMaxAgeMs); };
    const StoredDataItem::value_type* chosen = nullptr;
    const auto own = entries->second.lower_bound(static_cast<unsigned short>(eSenderOZProcessor << 8));
    if (own != entries->second.end() && (own->first >> 8) == eSenderOZProcessor && takes(*own))
        chosen = &*own;
    for (auto entry = entries->second.begin(); chosen == nullptr && entry != entries->second.end(); ++entry)
    {
        if (takes(*entry))
            chosen = &*entry;
    }
    if (chosen == nullptr)
        return false;
    element = chosen->second;
    formatPair = chosen->first;
    return true;
}

int WebRequestHandler::FieldUpdateList(const std::vector<std::string>& ids, unsigned short senderPair,
                                       std::string& reply)
{
    FieldMap fields;
    bool fieldsRead = false;
    for (const std::string& id : ids)
    {
        eFieldId field = eFieldNotConfigured;
        if (!ReadQueriedField(id, field))
            continue;
        std::shared_ptr<DataElement> element;
        unsigned short formatPair = senderPair;
        const bool found = FindQueriedValue(field, senderPair, fields, fieldsRead, element, formatPair);
        reply += html_escape(id);
        reply += '=';
        reply += found ? ValueHTML(*element, formatPair) : cNotAvailable;
        reply += "\r\n";
    }
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleFieldIdJSONRequest(const ParameterMap& parameters, std::string& reply)
{
    // The whole document: a line end inside it is a blank between its tokens.
    const std::string text = Value(parameters, cFieldIdJSON);

    // A first read finds syntax errors and nesting beyond the limit without building
    // anything; the document is built only from text that passed it. Both reads are
    // iterative: nothing recurses as deep as the text nests.
    rapidjson::Reader reader;
    DepthLimit depth(cMaxJSONDepth);
    rapidjson::StringStream checked(text.c_str());
    rapidjson::ParseResult result = reader.Parse<rapidjson::kParseIterativeFlag>(checked, depth);
    rapidjson::Document document;
    if (result)
        result = document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    if (!result)
    {
        reply += cParseFailure;
        reply += rapidjson::GetParseError_En(result.Code());
        reply += std::to_string(result.Offset());
        return static_cast<int>(reply.size());
    }

    // Sender 153 ("dummy") reads the value map once for the whole document.
    FieldMap fields;
    bool fieldsRead = false;
    try
    {
        if (document.IsObject())
        {
            for (auto& senderMember : document.GetObject())
            {
                const std::string senderName(senderMember.name.GetString(), senderMember.name.GetStringLength());
                if (senderName.empty() || !senderMember.value.IsArray())
                    continue;
                const eSenderId sender = Sender::GetSenderIdFromString(senderName);
                if (sender == eSenderNone)
                    continue;
                for (auto& group : senderMember.value.GetArray())
                {
                    if (!group.IsObject())
                        continue;
                    for (auto& instanceMember : group.GetObject())
                    {
                        const std::string instance(instanceMember.name.GetString(),
                                                   instanceMember.name.GetStringLength());
                        if (instance.empty() || !instanceMember.value.IsArray())
                            continue;
                        // An instance name that is no whole decimal number of one byte
                        // throws past the handler: 400.
                        const long long number = ReadWholeNumber(instance, "instance", 0, cMaxInstance);
                        const auto pair = static_cast<unsigned short>((sender << 8) | number);
                        for (auto& wanted : instanceMember.value.GetArray())
                        {
                            if (!wanted.IsObject())
                                continue;
                            const rapidjson::Value* id = Member(wanted, cJSONId);
                            rapidjson::Value* data = Member(wanted, cJSONData);
                            if (id == nullptr || data == nullptr || Member(wanted, cJSONPresent) == nullptr)
                                continue;
                            if (!id->IsString())
                                throw std::runtime_error("field id is not a string");
                            const std::string idText(id->GetString(), id->GetStringLength());
                            // The raw value of a user channel: no channel format.
                            eFieldId field = eFieldNotConfigured;
                            std::shared_ptr<DataElement> element;
                            unsigned short formatPair = pair;
                            std::string value;
                            if (ReadQueriedField(idText, field))
                                value = FindQueriedValue(field, pair, fields, fieldsRead, element, formatPair)
                                            ? element->ToString()
                                            : cNotAvailable;
                            data->SetString(value.c_str(), static_cast<rapidjson::SizeType>(value.size()),
                                            document.GetAllocator());
                        }
                    }
                }
            }
        }
        rapidjson::StringBuffer buffer;
        HTMLSafeWriter writer(buffer);
        document.Accept(writer);
        reply.append(buffer.GetString(), buffer.GetSize());
    }
    catch (const std::invalid_argument&)
    {
        throw;
    }
    catch (const std::exception&)
    {
        reply += cExceptionThrown;
    }
    return static_cast<int>(reply.size());
}
