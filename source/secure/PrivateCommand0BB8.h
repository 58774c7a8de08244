// The start command of the CD area's secure sessions (no data).
#pragma once

#include "PrivateCommand.h"

namespace zyk {

class CPrivateCommand0BB8 : public CPrivateCommand {
public:
    CPrivateCommand0BB8();
    ~CPrivateCommand0BB8() override;
};

} // namespace zyk
