// SPDX-License-Identifier: LGPL-2.1-or-later
// Precondition reports worded exactly as GLib's g_return_val_if_fail prints them.
#pragma once

#include <glib.h>

#include <exception>

// G_STRFUNC in C++ is the whole signature, so the exported name is passed as a literal
// and the expression is spelled as C source spells it.
#define WS_RETURN_VAL_IF_FAIL(func, expr, val)            \
    do {                                                  \
        if (G_LIKELY(expr))                               \
            break;                                        \
        g_return_if_fail_warning(nullptr, (func), #expr); \
        return (val);                                     \
    } while (0)

#define WS_RETURN_IF_FAIL(func, expr)                     \
    do {                                                  \
        if (G_LIKELY(expr))                               \
            break;                                        \
        g_return_if_fail_warning(nullptr, (func), #expr); \
        return;                                           \
    } while (0)

// The report of a failed test whose wording differs from its C expression.
#define WS_RETURN_VAL_IF_FAIL_TEXT(func, cond, text, val)  \
    do {                                                   \
        if (G_LIKELY(cond))                                \
            break;                                         \
        g_return_if_fail_warning(nullptr, (func), (text)); \
        return (val);                                      \
    } while (0)

#define WS_RETURN_IF_FAIL_TEXT(func, cond, text)           \
    do {                                                   \
        if (G_LIKELY(cond))                                \
            break;                                         \
        g_return_if_fail_warning(nullptr, (func), (text)); \
        return;                                            \
    } while (0)

// A case that cannot occur with valid data, worded as g_return_val_if_reached prints it.
#define WS_RETURN_VAL_IF_REACHED(func, val)                                                  \
    do {                                                                                     \
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "file %s: line %d (%s): should not be reached", \
              __FILE__, __LINE__, (func));                                                   \
        return (val);                                                                        \
    } while (0)

namespace ws {

// Runs the body of an exported function; nothing thrown inside crosses into C.
template <typename T, typename F>
T guard(T fallback, F &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <typename F>
void guard_void(F &&body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

} // namespace ws
