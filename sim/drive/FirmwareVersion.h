// The drive's own reading of its firmware version text ("4.52", "4.70E"): a number from the
// first four characters and an optional letter, compared the way the toolkit compares them.
// The drive keeps its own copy so that a fault in the toolkit's version class shows.
#pragma once

#include <string>

namespace qmsim {

class FirmwareVersion {
public:
    FirmwareVersion() = default;
    explicit FirmwareVersion(const std::string& text);

    double number() const { return m_number; }
    char letter() const { return m_letter; }

    bool operator<(const FirmwareVersion& o) const {
        return m_number < o.m_number || (m_number == o.m_number && m_letter < o.m_letter);
    }
    bool operator==(const FirmwareVersion& o) const {
        return m_number == o.m_number && m_letter == o.m_letter;
    }
    bool below(const char* text) const { return *this < FirmwareVersion(text); }
    bool atLeast(const char* text) const { return !below(text); }
    bool is(const char* text) const { return *this == FirmwareVersion(text); }

private:
    double m_number = 0.0;
    signed char m_letter = 0;
};

} // namespace qmsim
