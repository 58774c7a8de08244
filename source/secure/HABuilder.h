// The hidden area's builder: a blank area (every page blank, then the directory and one free
// chunk) and the conversion of the old layout (version 1) into the current one.
#pragma once

#include "HAPageMgr.h"
#include "OldRecord.h"

#include <map>
#include <string>

namespace zyk {

class CHAChunkMgr;

class CHABuilder {
public:
    // `version` 2: blank pages, the directory and one free chunk; 0: blank pages only.
    // 0, 402 (a page write failed), 104 (nothing could be written, or page 1 is unreadable
    // afterwards) or the commit's result.
    static int buildBlankHA(int version, CHAPageMgr& mgr);
    // Converts the old layout: 0, or 200 when an old page stays unreadable or a write fails;
    // a failed store gives its error. Nothing is written unless every old page was read and
    // every cookie stored.
    static int convert(CHAPageMgr& mgr);
    // Ends a conversion that was cut off after its directory page: the old pages at the front
    // of the stream are laid over with free space. 0 when nothing was left to do.
    static int finishConversion(CHAPageMgr& mgr);

    // The old pages as read by the conversion: page number to records.
    using OldPages = std::map<WORD, CHintRecordPage>;
    // Stores the cookies of the old records (skipping "bin", stopping a page at a bad "int").
    // 0 or the first failed store.
    static int storeOldRecords(const OldPages& pages, CHAChunkMgr& chunks, const std::string& serial);
};

// Upgrade between layout versions: 1 to 2 converts, 0 to 2 builds blank, equal versions 0,
// anything else 104.
int upgradeHA(int from, int to, CHAPageMgr& mgr);

} // namespace zyk
