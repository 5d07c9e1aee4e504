// Fuzz target: the stored run count.
#include "D3DApplication/GoogleAnalytics4.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string stored(reinterpret_cast<const char*>(data), size);
    const int count = NextSessionCount(stored);
    if (count < 1)
        abort();
    // A count that is not 1 is the stored number plus one.
    if (count > 1 && std::to_string(count - 1) != stored.substr(std::min(stored.find_first_not_of('0'), stored.size())))
        abort();
    return 0;
}
