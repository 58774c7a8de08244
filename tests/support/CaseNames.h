// Readable names for the cases of parameterised tests: GoogleTest names hold only letters,
// digits and '_', so every other character of a case's text becomes '_'.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace qmtest {

inline std::string caseName(const std::string& text) {
    std::string out;
    for (char c : text)
        out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out.empty() ? std::string("empty") : out;
}

// Names cases whose parameter is a text (a profile name such as "xp-sp2" becomes "xp_sp2").
struct TextCaseName {
    template <class T> std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return caseName(std::string(info.param));
    }
};

} // namespace qmtest
