#pragma once

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace Velkaris::Testing {

// The error an action raises, kind and message, for the test to inspect; a test failure
// (and an empty error) when it raises none.
inline Demo::Platform::Error ErrorRaisedBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Demo::Platform::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error raised";
    return Demo::Platform::Error(Demo::Platform::ErrorKind::InvalidOperation, QString());
}

} // namespace Velkaris::Testing
