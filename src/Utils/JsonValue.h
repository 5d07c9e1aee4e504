// A JSON value held by pointer, so that the headers of classes that carry
// one need not bring the whole JSON library into every source that includes
// them; copies are deep. Empty until assigned: reads as null.
#pragma once
#include <memory>

#include <nlohmann/json_fwd.hpp>

class JsonValue {
public:
    JsonValue();
    JsonValue(const JsonValue& other);
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(nlohmann::json value);
    ~JsonValue();

    const nlohmann::json& Get() const;

private:
    std::unique_ptr<nlohmann::json> m_Value;
};
