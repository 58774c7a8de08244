#include "ZYKAPIFactory.h"

#include "AdvancedImpl.h"
#include "CDImpl.h"
#include "CookieImpl.h"
#include "CryptoImpl.h"
#include "DepositExtensionImpl.h"
#include "DepositImpl.h"
#include "DirectCommunicationImpl.h"
#include "TwinImpl.h"
#include "ZYKAPIMap.h"

namespace zyk {

namespace {

// Adds a clone of the prototype and makes the device its owner (a name already present is
// left as it is).
void addOwned(CZYKAPIMap& apis, const CZYKAPIBase& prototype, CZYKImpl* device) {
    if (CZYKAPIBase* stored = apis.add(&prototype))
        stored->setDevice(device);
}

} // namespace

bool CZYKAPIFactory::buildAPISet(const CVersion& version, int kind, CZYKAPIMap& apis, CZYKImpl* device) {
    if (version == CVersion("1.11") && kind == 0) {
        addOwned(apis, CTwinImpl(), device);
        addOwned(apis, CCDImpl(), device);
        addOwned(apis, CDepositImpl(), device);
        return true;
    }
    addOwned(apis, CDirectCommunicationImpl(), device);
    addOwned(apis, CAdvancedImpl(), device);
    if (kind == 1 || kind == 2)
        return true;
    if (version >= CVersion("2.01"))
        addOwned(apis, CCookieImpl(), device);
    if (version >= CVersion("2.51"))
        addOwned(apis, CDepositImpl(), device);
    if (version >= CVersion("3.0")) {
        // The crypto object needs its device while it is built.
        CCryptoImpl crypto(device);
        apis.add(&crypto);
        addOwned(apis, CDepositExtensionImpl(), device);
    }
    if (version >= CVersion("4.3")) {
        addOwned(apis, CCDImpl(), device);
        addOwned(apis, CTwinImpl(), device);
    }
    return true;
}

} // namespace zyk
