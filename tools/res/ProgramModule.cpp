// Puts the program's compiled resources (string tables, dialog templates, artwork and icon, and
// the version record) into the directory of its own module when the program starts, so that
// FindResourceA(NULL or the module's handle, ...) finds them. The build forces this file into
// every program linking qm_program_resources, through the symbol below.
#include "EmbeddedResource.h"
#include "qmplatform/resources.h"
#include "sim/machine/VersionRecord.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qmsim {
EmbeddedResourceTable programStringTables();
EmbeddedResourceTable programDialogs();
EmbeddedResourceTable programArtwork();
} // namespace qmsim

extern "C" const unsigned char quillmarkVersionRecord[];
extern "C" const unsigned long quillmarkVersionRecordSize;

namespace {

void addTable(const qmsim::EmbeddedResourceTable& table) {
    for (size_t i = 0; i < table.count; ++i) {
        const qmsim::EmbeddedResource& r = table.items[i];
        if (!r.data || r.id == 0)
            continue; // an empty table's placeholder
        qmplat::ResourceData data;
        data.type = qmplat::ResourceName::fromWin32(r.type); // "#N" or a name
        data.name.id = r.id;
        data.language = r.language;
        data.bytes.assign(r.data, r.data + r.size);
        qmplat::addProgramResource(std::move(data));
    }
}

void addVersion() {
    auto block = qmsim::findVersionBlock(quillmarkVersionRecord, quillmarkVersionRecordSize);
    if (!block) {
        // The build wrote the record; a program without a readable one is broken.
        std::fputs("program resources: the embedded version record is unreadable\n", stderr);
        std::abort();
    }
    qmplat::ResourceData data;
    data.type = qmplat::ResourceName::fromWin32(RT_VERSION);
    data.name.id = 1; // VS_VERSION_INFO
    data.language = 0x0409;
    data.bytes = std::move(*block);
    qmplat::addProgramResource(std::move(data));
}

struct Registration {
    Registration() {
        addTable(qmsim::programStringTables());
        addTable(qmsim::programDialogs());
        addTable(qmsim::programArtwork());
        addVersion();
    }
};

const Registration registration;

} // namespace

// Referenced from the link line (--undefined) so that the linker keeps this file.
extern "C" const int qm_program_module_resources = 1;
