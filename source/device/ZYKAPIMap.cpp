/*
 * Owns the feature objects of a drive as raw pointers keyed by name: add clones a prototype into
 * the map, and deleteAll, also run by the destructor, frees the clones.
 */
#include "ZYKAPIMap.h"

#include "Logger.h"
#include "ZYKAPIBase.h"

namespace zyk {

CZYKAPIMap::~CZYKAPIMap() {
    deleteAll();
}

CZYKAPIBase* CZYKAPIMap::add(const CZYKAPIBase* prototype) {
    ZYK_ASSERT(prototype);
    if (prototype == nullptr)
        return nullptr;
    std::string name = prototype->getName();
    if (m_apis.find(name) != m_apis.end())
        return nullptr; // the first object of a name stays
    // The prototype stays the caller's and may be a temporary; only the clone is kept.
    CZYKAPIBase* copy = prototype->clone();
    ZYK_ASSERT(copy);
    if (copy == nullptr)
        return nullptr;
    m_apis.emplace(name, copy);
    return copy;
}

CZYKAPIBase* CZYKAPIMap::find(const char* name) const {
    if (name == nullptr)
        return nullptr;
    auto it = m_apis.find(name);
    return it == m_apis.end() ? nullptr : it->second;
}

void CZYKAPIMap::deleteAll() {
    for (auto iter = m_apis.begin(); iter != m_apis.end(); ++iter) {
        ZYK_ASSERT_TEXT((*iter).second, "(*iter).second");
        delete (*iter).second;
    }
    // The entries still hold deleted pointers here, so they must go before the map is used again.
    m_apis.clear();
}

std::vector<std::string> CZYKAPIMap::names() const {
    std::vector<std::string> out;
    for (const auto& entry : m_apis)
        out.push_back(entry.first);
    return out;
}

} // namespace zyk
