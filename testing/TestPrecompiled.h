// The headers most tests include, compiled once per build into the precompiled header that every
// test reuses (see cmake/FendrelTestHeader.cmake). Only GoogleTest and the standard library: the
// project's own headers change too often to be worth it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
