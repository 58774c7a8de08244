// mciSendCommandA for the CD unit's door: the only device type is "CDAudio" on a CD-ROM root.
#include "devices/BusClient.h"
#include "win32/mci.h"

#include <cctype>
#include <map>
#include <mutex>
#include <strings.h>

namespace {

// What an MCI device id stands for: the drive whose door is opened, and the letter it was opened
// by.
struct OpenDevice {
    std::string drive;
    char letter = 0;
};

// Ids start at 1 and count up, so closing a device does not free its id for the next open. The
// lock guards both the counter and the map.
struct MciTable {
    std::mutex lock;
    MCIDEVICEID next = 1;
    std::map<MCIDEVICEID, OpenDevice> devices;
};

MciTable& table() {
    static MciTable* t = new MciTable;
    return *t;
}

MCIERROR openCdAudio(LPMCI_OPEN_PARMSA p, DWORD_PTR flags) {
    if (!(flags & MCI_OPEN_TYPE) || !p->lpstrDeviceType)
        return MCIERR_MISSING_PARAMETER;
    if (strcasecmp(p->lpstrDeviceType, "CDAudio") != 0)
        return MCIERR_INVALID_DEVICE_NAME;
    if (!(flags & MCI_OPEN_ELEMENT) || !p->lpstrElementName)
        return MCIERR_MISSING_PARAMETER;
    std::string root(p->lpstrElementName);
    // Accepts a letter and colon with an optional backslash: "D:" and "D:\" pass, while "D", "DD"
    // and "D:\x" do not.
    if (root.size() < 2 || root.size() > 3 || root[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(root[0])) || (root.size() == 3 && root[2] != '\\'))
        return MCIERR_INVALID_DEVICE_NAME;
    // Volumes are looked up by capital letter, so "d:" finds the unit at D.
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    // Queried before the table lock is taken, so a slow answer does not hold up other MCI calls.
    std::map<char, qmplat::BusVolume> volumes;
    if (!qmplat::queryBusVolumes(&volumes))
        return MCIERR_HARDWARE;
    auto it = volumes.find(letter);
    if (it == volumes.end() || it->second.kind != qmsim::UnitKind::CdRom)
        return MCIERR_INVALID_DEVICE_NAME;
    MciTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    p->wDeviceID = t.next++;
    t.devices[p->wDeviceID] = OpenDevice{it->second.drive, letter};
    return 0;
}

} // namespace

MCIERROR WINAPI mciSendCommandA(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand, DWORD_PTR dwParam) {
    MciTable& t = table();
    switch (uMsg) {
    case MCI_OPEN:
        if (!dwParam)
            return MCIERR_NULL_PARAMETER_BLOCK;
        return openCdAudio(reinterpret_cast<LPMCI_OPEN_PARMSA>(dwParam), fdwCommand);
    case MCI_CLOSE: {
        std::lock_guard<std::mutex> g(t.lock);
        // erase returns the number of entries removed, so closing an id twice reports it as
        // invalid the second time.
        return t.devices.erase(IDDevice) ? 0 : MCIERR_INVALID_DEVICE_ID;
    }
    case MCI_SET: {
        // Copied out under the lock, so that the door request runs without it and a concurrent
        // close cannot invalidate the entry in use.
        OpenDevice device;
        {
            std::lock_guard<std::mutex> g(t.lock);
            auto it = t.devices.find(IDDevice);
            if (it == t.devices.end())
                return MCIERR_INVALID_DEVICE_ID;
            device = it->second;
        }
        // Tested first, so when both door flags are given nothing is opened.
        if (fdwCommand & MCI_SET_DOOR_CLOSED)
            return 0; // the simulated tray closes at once after opening
        if (!(fdwCommand & MCI_SET_DOOR_OPEN))
            return MCIERR_UNSUPPORTED_FUNCTION;
        // Opening the door: the drive leaves the bus now and comes back with its units after its
        // re-attach time, as after a detach.
        return qmplat::openBusDriveDoor(device.drive) == ERROR_SUCCESS ? 0 : MCIERR_DEVICE_NOT_READY;
    }
    default:
        return MCIERR_UNRECOGNIZED_COMMAND;
    }
}
