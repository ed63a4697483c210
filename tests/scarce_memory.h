#pragma once

#include <cstddef>
#include <functional>

// While the action runs, anything larger that this thread asks of operator new is refused.
void with_largest_allocation(std::size_t size, const std::function<void()>& action);
