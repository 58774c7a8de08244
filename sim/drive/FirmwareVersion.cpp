#include "sim/drive/FirmwareVersion.h"

#include <cctype>

namespace qmsim {

FirmwareVersion::FirmwareVersion(const std::string& text) {
    // Leading digits, a point and digits, from the first four characters only.
    std::string head = text.substr(0, 4);
    double value = 0.0;
    double scale = 0.0;
    for (char c : head) {
        if (c == '.' && scale == 0.0) {
            scale = 0.1;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            if (scale == 0.0) {
                value = value * 10 + (c - '0');
            } else {
                value += (c - '0') * scale;
                scale /= 10;
            }
        } else {
            break;
        }
    }
    // Round away the binary noise of the summation so "4.3" and "4.30" compare equal.
    m_number = static_cast<double>(static_cast<long long>(value * 10000 + 0.5)) / 10000;
    m_letter = text.size() >= 5 ? static_cast<signed char>(text[4]) : 0;
}

} // namespace qmsim
