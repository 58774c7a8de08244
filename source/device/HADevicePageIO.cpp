/*
 * Carries out the hidden area's page operations by building one private command for each and
 * passing it to run, which looks up the command set for the handle. The commands share m_handle,
 * which is built on the address of m_params.
 */
#include "HADevicePageIO.h"

#include "PrivateCommands.h"
#include "SecureWipe.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <cstring>

namespace zyk {

// m_params is declared before m_handle, so it exists when its address is taken and is destroyed
// after the handle. Its contents are filled in afterwards, in the body.
CHADevicePageIO::CHADevicePageIO(CZYKImpl* device)
    : m_pDevice(device),
      m_handle(&m_params, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE) {
    if (device != nullptr)
        m_params = device->snapshot();
}

CHADevicePageIO::~CHADevicePageIO() {
    m_handle.close();
}

bool CHADevicePageIO::open() {
    if (m_pDevice == nullptr)
        return false;
    // The descriptor is refreshed just while the handle is closed, so the paths under an open
    // handle do not change.
    if (!m_handle.isOpen())
        m_params = m_pDevice->snapshot();
    return m_handle.open(DEVICE_TYPE_ANY, -1) != INVALID_HANDLE_VALUE;
}

void CHADevicePageIO::close() {
    m_handle.close();
}

bool CHADevicePageIO::run(CPrivateCommand& command) {
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(m_handle);
    return executor != nullptr && executor->execute(m_handle, command);
}

bool CHADevicePageIO::writePage(WORD page, const BYTE* page512) {
    // The command works on a copy because the caller's page is const. The copy is wiped whether or
    // not the command succeeded.
    BYTE buffer[CHAPage::PAGE_SIZE];
    std::memcpy(buffer, page512, sizeof buffer);
    CPrivateCommand0130 command(page, buffer);
    bool ok = run(command);
    secureWipe(buffer, sizeof buffer);
    return ok;
}

bool CHADevicePageIO::readPage(WORD page, DWORD mode, BYTE* page512) {
    CPrivateCommand0131 command(page, mode, page512);
    return run(command);
}

bool CHADevicePageIO::readProtectedPage(WORD page, BYTE* page512) {
    CPrivateCommand0132 command(page, page512);
    return run(command);
}

bool CHADevicePageIO::readPublicModulus(BYTE* modulus64) {
    CPrivateCommand0101 command;
    // The length test keeps the copy below from reading past a shorter answer.
    if (!run(command) || command.dataLength() < 64)
        return false;
    std::memcpy(modulus64, command.buffer(), 64);
    return true;
}

int CHADevicePageIO::deviceStatus() const {
    return m_pDevice != nullptr ? m_pDevice->getStatus() : 0;
}

} // namespace zyk
