// hotplug.dll: the system's device-removal module, of which the program reads one resource,
// the unsafe-removal warning's dialog 330 (its caption is that warning window's caption).
#include "kernel/Modules.h"

namespace qmplat {

namespace {

std::vector<ResourceData> hotplugResources(const qmsim::Profile& profile) {
    DialogTemplateWriter dialog(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME, 0, 0, 0, 252,
                                74, profile.hotplugCaption);
    dialog.item("Static", "", 1001, WS_CHILD | WS_VISIBLE | SS_ICON, 7, 7, 21, 20)
        .item("Static", "The device was removed without being stopped first.", 1002,
              WS_CHILD | WS_VISIBLE | SS_LEFT, 35, 7, 210, 36)
        .item("Button", "OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 195, 53, 50, 14);
    unsigned long language = std::strtoul(profile.defaultLanguage.c_str(), nullptr, 16);
    ResourceData r;
    r.type = ResourceName::fromWin32(RT_DIALOG);
    r.name = ResourceName::fromWin32(MAKEINTRESOURCEA(330));
    r.language = static_cast<WORD>(language ? language : 0x0409);
    r.bytes = dialog.bytes();
    return {r};
}

} // namespace

SystemModule hotplugModule() {
    SystemModule m;
    m.fileName = "hotplug.dll";
    m.available = [](const qmsim::Profile& p) { return !p.isWindows9x() && p.major >= 5; };
    m.resources = &hotplugResources;
    return m;
}

} // namespace qmplat
