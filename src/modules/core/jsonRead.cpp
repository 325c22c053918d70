/*
 * Parses JSON text into an order-keeping value, using the parser's callback to stop at the first
 * container nested too deep.
 */
#include "modules/core/jsonRead.h"

#include <stdexcept>
#include <string>

nlohmann::ordered_json readJsonText(const char *begin, const char *end, int maxDepth)
{
    using Json = nlohmann::ordered_json;
    // The outermost container starts at depth 0, so with 64 the 65th level throws.
    const Json::parser_callback_t bound = [maxDepth](int depth, Json::parse_event_t event, Json &) {
        // `depth` counts the arrays and objects around the one that starts.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= maxDepth)
            throw std::invalid_argument("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
        return true;
    };
    return Json::parse(begin, end, bound);
}
