/*
 * Splits a version text into a number and a letter, rebuilds the text from them, and orders
 * versions by number first and letter second. The generation lookup parses its thresholds with the
 * same constructor as its input, so equal decimal texts yield equal doubles and the exact
 * comparisons hold.
 */
#include "Version.h"

#include "Logger.h"

#include <cstring>
#include <locale>
#include <sstream>

namespace zyk {

CVersion::CVersion(const char* szVersion) : m_dNumber(0.0), m_cLetter(0) {
    ZYK_ASSERT(szVersion);
    if (szVersion == nullptr)
        return;
    // "4.70E" is cut to "4.70" for the number, and index 4 supplies 'E'.
    size_t length = std::strlen(szVersion);
    std::string head(szVersion, length < 4 ? length : 4);
    // Only "digits, point, digits" belongs to the number: a letter such as
    // the E of "4.7E" must not be taken as an exponent.
    size_t end = 0;
    while (end < head.size() && (head[end] == ' ' || head[end] == '\t'))
        ++end;
    if (end < head.size() && (head[end] == '+' || head[end] == '-'))
        ++end;
    while (end < head.size() && head[end] >= '0' && head[end] <= '9')
        ++end;
    if (end < head.size() && head[end] == '.') {
        ++end;
        while (end < head.size() && head[end] >= '0' && head[end] <= '9')
            ++end;
    }
    std::istringstream in(head.substr(0, end));
    // The classic locale keeps '.' as the decimal point whatever the global locale says.
    in.imbue(std::locale::classic());
    double number = 0.0;
    if (in >> number)
        m_dNumber = number;
    if (length >= 5)
        m_cLetter = szVersion[4];
}

std::string CVersion::toString() const {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << m_dNumber;
    std::string text = out.str();
    // A whole number prints without a point: "5" becomes "5." here and "5.00" after padding.
    if (text.size() == 1)
        text += '.';
    while (text.size() < 4)
        text += '0';
    if (m_cLetter != 0)
        text += m_cLetter;
    return text;
}

char CVersion::charAt(unsigned int i) const {
    std::string text = toString();
    return i < text.size() ? text[i] : 0;
}

// Tested from the highest threshold down, so the first match wins: "4.29" misses "4.30" and gives
// 3.
int CVersion::getGeneration() const {
    if (*this >= CVersion("5.0"))
        return 5;
    if (*this >= CVersion("4.30"))
        return 4;
    if (*this >= CVersion("3.0"))
        return 3;
    if (*this >= CVersion("2.01"))
        return 2;
    return 0;
}

bool CVersion::operator<(const CVersion& other) const {
    // No letter counts as 0, so 4.70 sorts before 4.70E. The casts fix the order whether or not
    // plain char is signed.
    return m_dNumber < other.m_dNumber ||
           (m_dNumber == other.m_dNumber &&
            static_cast<signed char>(m_cLetter) < static_cast<signed char>(other.m_cLetter));
}

bool CVersion::operator>(const CVersion& other) const {
    return m_dNumber > other.m_dNumber ||
           (m_dNumber == other.m_dNumber &&
            static_cast<signed char>(m_cLetter) > static_cast<signed char>(other.m_cLetter));
}

bool CVersion::operator==(const CVersion& other) const {
    return m_dNumber == other.m_dNumber && m_cLetter == other.m_cLetter;
}

} // namespace zyk
