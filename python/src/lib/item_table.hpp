// The item table of tessaline_python: the one place where every item of the
// interface is declared. Each row below is expanded by several passes (this file
// has no include guard on purpose; include it only through interface.hpp and
// exports.cpp):
//
//   types pass    (interface.hpp)  record structs, the enumeration, their codecs
//   decls pass    (interface.hpp)  the internal batch function of each function row
//   exports pass  (exports.cpp)    the C exports
//
// Spelling: interface types are f64, u32, u64, i8, i32, boolean, text, seq<T>,
// opt<T>, a record name or an enumeration name. Names are written as the
// interface declares them; the upper-case spelling that the exported symbol
// names need is given beside them and checked against the first at compile time.
//
// Adding a plain function is ONE row:
//
//   TL_FUNCTION(sma, SMA, seq<f64>, (u64, period), (seq<f64>, series))
//
//   name, NAME, result type, then the arguments (type, name) in declared order.
//   The row declares `seq<f64> tessaline_python::sma(u64, seq<f64>)`; define it in
//   any source of this directory (arguments by value: the function owns them) and
//   the export linkwell_tessaline_python_fn_func_sma follows, running the call
//   guard (lifting in declared order, failures as status 2). A function that runs
//   without the guard and never writes its status uses TL_FUNCTION_UNGUARDED;
//   its arguments must all be plain scalars.
//
// Rows for records and the enumeration:
//
//   TL_RECORD(SwingPointResult, SWINGPOINTRESULT, (u64, bar), (f64, price), (boolean, is_high))
//   TL_ENUM(SwissMode, SWISSMODE, EMA, SMA, ...)        variants in wire order from 1
//
//   A record field may carry documentation as a third element: (i32, regime_label, "...").
//   A record must come after the records it holds.

#ifndef TL_RECORD
#define TL_RECORD(...)
#endif
#ifndef TL_ENUM
#define TL_ENUM(...)
#endif
#ifndef TL_FUNCTION
#define TL_FUNCTION(...)
#endif
#ifndef TL_FUNCTION_UNGUARDED
#define TL_FUNCTION_UNGUARDED(...)
#endif

// ---- Functions ---------------------------------------------------------------

TL_FUNCTION_UNGUARDED(nse_risk_free_rate, NSE_RISK_FREE_RATE, f64)
TL_FUNCTION(sma, SMA, seq<f64>, (u64, period), (seq<f64>, series))

#undef TL_RECORD
#undef TL_ENUM
#undef TL_FUNCTION
#undef TL_FUNCTION_UNGUARDED
