/*
 * Each copy clones the held JSON, so no two values share a tree; an unassigned value holds no
 * pointer, and Get answers with one static null.
 */
#include "Utils/JsonValue.h"

#include <nlohmann/json.hpp>

JsonValue::JsonValue() = default;

JsonValue::JsonValue(const JsonValue& other)
    : m_Value(other.m_Value ? std::make_unique<nlohmann::json>(*other.m_Value) : nullptr)
{
}

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    if (this != &other)
        m_Value = other.m_Value ? std::make_unique<nlohmann::json>(*other.m_Value) : nullptr;
    return *this;
}

JsonValue& JsonValue::operator=(nlohmann::json value)
{
    m_Value = std::make_unique<nlohmann::json>(std::move(value));
    return *this;
}

// Defined here because unique_ptr can delete the JSON only where its type is complete.
JsonValue::~JsonValue() = default;

const nlohmann::json& JsonValue::Get() const
{
    static const nlohmann::json null;
    return m_Value ? *m_Value : null;
}
