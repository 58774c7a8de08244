// The device container's and proxy's catch list for every operation: the exception line,
// then the caller goes on with what it has.
#pragma once

#include "AppLog.h"
#include "mfc/afx.h"

#include <exception>

#define ZYK_CATCH_ALL                                                                              \
    catch (CException * e) {                                                                       \
        APP_LOG_EXCEPTION("CException");                                                           \
        e->Delete();                                                                               \
    }                                                                                              \
    catch (const std::exception& e) {                                                              \
        APP_LOG_EXCEPTION("Exception %s", e.what());                                               \
    }                                                                                              \
    catch (...) {                                                                                  \
        APP_LOG_EXCEPTION("Exception ...");                                                        \
    }
