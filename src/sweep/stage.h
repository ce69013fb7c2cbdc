#pragma once
// One stage of a sweep (connect and login, STAT, a TOP, a DELE, QUIT, a kept
// copy, a cache read) run so that its failure becomes a value, while the
// run's abandon passes through untouched: RunStage catches std::exception
// only, and the abandon is none.
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "mail/exceptions.h"
#include "platform/exception.h"
#include "sweep/run_abandoned.h"

// The mail failures, a number that does not convert, and the runtime's own
// (bad_alloc and the like) all end a stage; the abandon must stay outside.
static_assert(std::is_base_of_v<std::exception, EIdException>);
static_assert(std::is_base_of_v<std::exception, EConvertError>);
static_assert(std::is_base_of_v<std::exception, std::bad_alloc>);
static_assert(!std::is_base_of_v<std::exception, RunAbandoned>);

// How a stage ended: failure is the exception that ended it, or null.
struct [[nodiscard]] StageResult {
    std::exception_ptr failure;
    bool Failed() const { return failure != nullptr; }
};

// Runs stage(); a std::exception from it becomes the result's failure.
// Anything else (the abandon) leaves RunStage as it came.
template <typename Stage>
StageResult RunStage(Stage&& stage)
{
    try {
        std::forward<Stage>(stage)();
    } catch (const std::exception&) {
        return {std::current_exception()};
    }
    return {};
}
