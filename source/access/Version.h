// A drive's firmware version ("4.30", "4.52", "4.70E"): a number from the first four
// characters and an optional letter from the fifth. Comparisons are exact.
#pragma once

#include <string>

namespace zyk {

class CVersion {
public:
    CVersion() : m_dNumber(0.0), m_cLetter(0) {}
    CVersion(double number) : m_dNumber(number), m_cLetter(0) {}
    // The first four characters are read as a decimal number the way a stream extracts a
    // double (0.0 when nothing can be read); the fifth character, if any, is the letter.
    CVersion(const char* szVersion);

    double getNumber() const { return m_dNumber; }
    char getLetter() const { return m_cLetter; }

    // At least four characters ("4.3" gives "4.30", "5.0" gives "5.00"), then the letter.
    std::string toString() const;
    // Character i of toString, 0 at or beyond its end.
    char charAt(unsigned int i) const;

    // 5 from "5.0", 4 from "4.30", 3 from "3.0", 2 from "2.01", else 0.
    int getGeneration() const;

    bool operator<(const CVersion& other) const;
    bool operator>(const CVersion& other) const;
    bool operator==(const CVersion& other) const;
    bool operator!=(const CVersion& other) const { return !(*this == other); }
    bool operator<=(const CVersion& other) const { return *this < other || *this == other; }
    bool operator>=(const CVersion& other) const { return *this > other || *this == other; }

private:
    double m_dNumber;
    char m_cLetter;
};

} // namespace zyk
