#pragma once
// JSON from outside the program (the profile file, the prober's reports), read with its keys in
// their order and its nesting bounded: the readers of such values walk them recursively, so a
// text nested a hundred thousand levels deep would exhaust the stack.

#include <nlohmann/json.hpp>

// Deeper than any value the program stores or a program it runs reports.
inline constexpr int MAX_JSON_DEPTH = 64;

// Throws nlohmann::json::exception for text that is no JSON, std::invalid_argument for arrays
// and objects nested more than `maxDepth` levels deep.
nlohmann::ordered_json readJsonText(const char *begin, const char *end, int maxDepth = MAX_JSON_DEPTH);
