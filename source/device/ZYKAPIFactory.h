// Builds a drive's feature objects from its firmware version and device kind.
#pragma once

#include "Singleton.h"
#include "Version.h"

namespace zyk {

class CZYKAPIMap;
class CZYKImpl;

class CZYKAPIFactory {
public:
    static CZYKAPIFactory* Instance() { return CSingleton<CZYKAPIFactory, 1>::Instance(); }

    CZYKAPIFactory() = default;
    CZYKAPIFactory(const CZYKAPIFactory&) = delete;
    CZYKAPIFactory& operator=(const CZYKAPIFactory&) = delete;

    // Adds the feature objects of the version and kind that the map lacks (a name already
    // present keeps its object) and gives each added object the device as owner. True.
    //   "1.11", kind 0 (identified from the CD area): Twin, CD, Deposit, nothing else.
    //   otherwise Direct Communication and Advanced; kinds 1 and 2 stop there;
    //   from "2.01" Cookie, from "2.51" Deposit, from "3.0" Crypto and Deposit Extension,
    //   from "4.3" CD and Twin.
    bool buildAPISet(const CVersion& version, int kind, CZYKAPIMap& apis, CZYKImpl* device);
};

} // namespace zyk
