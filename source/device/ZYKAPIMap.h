// The feature objects of one drive by name: each name at most once, objects owned.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zyk {

class CZYKAPIBase;

class CZYKAPIMap {
public:
    CZYKAPIMap() = default;
    ~CZYKAPIMap();
    CZYKAPIMap(const CZYKAPIMap&) = delete;
    CZYKAPIMap& operator=(const CZYKAPIMap&) = delete;

    // Stores a clone of the prototype under the prototype's name when that name is absent
    // and answers the stored clone; answers null and stores nothing when the name is taken
    // (or the prototype is null, or the clone fails).
    CZYKAPIBase* add(const CZYKAPIBase* prototype);
    // The object of the name, or null.
    CZYKAPIBase* find(const char* name) const;
    // Deletes every object and empties the map.
    void deleteAll();

    size_t size() const { return m_apis.size(); }
    // The names in map order.
    std::vector<std::string> names() const;

private:
    std::map<std::string, CZYKAPIBase*> m_apis;
};

} // namespace zyk
