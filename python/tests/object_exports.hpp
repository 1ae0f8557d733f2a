/*
 * Each of the five types follows one pattern: a constructor that returns a 64-bit handle, a next
 * method that takes the handle plus that bar's inputs, a clone that yields a new handle, and a
 * free that releases one, all reporting failure through the trailing CallStatus. Ad's constructor
 * takes no parameters, and Macd's takes three periods. Macd's next returns its record serialized
 * in a ByteBuffer, while the others return a double.
 */
#pragma once
// The C exports of the first streaming objects (Sma, Ema, Wma, Ad, Macd), as a C
// caller declares them: the frame's C++ tests and its benchmark call them.
#include <cstdint>

#include "lib/ffi.hpp"

extern "C" {
std::uint64_t linkwell_tessaline_python_fn_constructor_sma_new(std::uint64_t period, CallStatus* status);
double linkwell_tessaline_python_fn_method_sma_next(std::uint64_t h, double input, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_clone_sma(std::uint64_t h, CallStatus* status);
void linkwell_tessaline_python_fn_free_sma(std::uint64_t h, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_constructor_ema_new(std::uint64_t period, CallStatus* status);
double linkwell_tessaline_python_fn_method_ema_next(std::uint64_t h, double input, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_clone_ema(std::uint64_t h, CallStatus* status);
void linkwell_tessaline_python_fn_free_ema(std::uint64_t h, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_constructor_wma_new(std::uint64_t period, CallStatus* status);
double linkwell_tessaline_python_fn_method_wma_next(std::uint64_t h, double input, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_clone_wma(std::uint64_t h, CallStatus* status);
void linkwell_tessaline_python_fn_free_wma(std::uint64_t h, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_constructor_ad_new(CallStatus* status);
double linkwell_tessaline_python_fn_method_ad_next(std::uint64_t h, double high, double low, double close,
                                                   double volume, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_clone_ad(std::uint64_t h, CallStatus* status);
void linkwell_tessaline_python_fn_free_ad(std::uint64_t h, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_constructor_macd_new(std::uint64_t fast, std::uint64_t slow,
                                                                std::uint64_t signal, CallStatus* status);
// The caller owns the returned buffer and releases it, as the tests do with
// ffi_tessaline_python_bytebuffer_free.
ByteBuffer linkwell_tessaline_python_fn_method_macd_next(std::uint64_t h, double input, CallStatus* status);
std::uint64_t linkwell_tessaline_python_fn_clone_macd(std::uint64_t h, CallStatus* status);
void linkwell_tessaline_python_fn_free_macd(std::uint64_t h, CallStatus* status);
}
