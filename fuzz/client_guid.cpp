// Fuzz target: a stored client id on its way into a hit's query.
#include "D3DApplication/GoogleAnalytics4.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string id(reinterpret_cast<const char*>(data), size);
    const std::string encoded = PercentEncode(id);
    // Only unreserved bytes and escapes reach the query, and they decode to the id.
    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            if (i + 2 >= encoded.size())
                abort();
            decoded += char(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
            decoded += c;
        } else {
            abort();
        }
    }
    if (decoded != id)
        abort();
    return 0;
}
