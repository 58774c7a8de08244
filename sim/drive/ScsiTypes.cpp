#include "sim/drive/ScsiTypes.h"

#include <cstdio>

namespace qmsim {

namespace {

const char* keyName(uint8_t key) {
    switch (key) {
    case 0x0:
        return "NO SENSE";
    case 0x2:
        return "NOT READY";
    case 0x3:
        return "MEDIUM ERROR";
    case 0x4:
        return "HARDWARE ERROR";
    case 0x5:
        return "ILLEGAL REQUEST";
    case 0x6:
        return "UNIT ATTENTION";
    case 0x7:
        return "DATA PROTECT";
    case 0xB:
        return "ABORTED COMMAND";
    default:
        return "SENSE KEY";
    }
}

struct NamedSense {
    Sense sense;
    const char* name;
};

constexpr NamedSense NAMES[] = {
    {sense::NoSense, "NO ADDITIONAL SENSE"},
    {sense::NotReadyBecomingReady, "BECOMING READY"},
    {sense::MediumNotPresent, "MEDIUM NOT PRESENT"},
    {sense::MediumWriteError, "WRITE ERROR"},
    {sense::MediumReadError, "UNRECOVERED READ ERROR"},
    {sense::InternalTargetFailure, "INTERNAL TARGET FAILURE"},
    {sense::ParameterListLengthError, "PARAMETER LIST LENGTH ERROR"},
    {sense::InvalidOpcode, "INVALID COMMAND OPERATION CODE"},
    {sense::LbaOutOfRange, "LBA OUT OF RANGE"},
    {sense::InvalidFieldInCdb, "INVALID FIELD IN CDB"},
    {sense::LunNotSupported, "LOGICAL UNIT NOT SUPPORTED"},
    {sense::InvalidFieldInParameterList, "INVALID FIELD IN PARAMETER LIST"},
    {sense::SavingParametersNotSupported, "SAVING PARAMETERS NOT SUPPORTED"},
    {sense::MediumMayHaveChanged, "MEDIUM MAY HAVE CHANGED"},
    {sense::PowerOnReset, "POWER ON OR RESET"},
    {sense::WriteProtected, "WRITE PROTECTED"},
    {sense::DataPhaseError, "DATA PHASE ERROR"},
};

} // namespace

std::string senseName(const Sense& s) {
    for (const NamedSense& n : NAMES) {
        if (n.sense == s) {
            return std::string(keyName(s.key)) + "/" + n.name;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s/%02X-%02X", keyName(s.key), s.asc, s.ascq);
    return text;
}

std::array<uint8_t, 18> fixedSenseData(const Sense& s) {
    std::array<uint8_t, 18> d{};
    d[0] = 0x70; // current error, fixed format
    d[2] = s.key;
    d[7] = 10; // additional sense length
    d[12] = s.asc;
    d[13] = s.ascq;
    return d;
}

std::array<uint8_t, 18> ScsiResult::senseData() const {
    return fixedSenseData(sense);
}

} // namespace qmsim
