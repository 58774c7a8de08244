/*
 * The virtual destructor is defined here; destroying a record leaves the control behind m_pWnd
 * untouched.
 */
#include "ControlInfo.h"

CControlInfo::~CControlInfo() = default;
