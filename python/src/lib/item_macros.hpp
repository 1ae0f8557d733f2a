#pragma once
// Preprocessor helpers for the item table: a FOR_EACH over the row's
// parenthesised argument/field tuples, and accessors for those tuples.
// A tuple is (type, name) or, for a record field, (type, name, "documentation").

#define TL_PARENS ()
#define TL_EXPAND(...) TL_EXPAND3(TL_EXPAND3(TL_EXPAND3(TL_EXPAND3(__VA_ARGS__))))
#define TL_EXPAND3(...) TL_EXPAND2(TL_EXPAND2(TL_EXPAND2(TL_EXPAND2(__VA_ARGS__))))
#define TL_EXPAND2(...) TL_EXPAND1(TL_EXPAND1(TL_EXPAND1(TL_EXPAND1(__VA_ARGS__))))
#define TL_EXPAND1(...) __VA_ARGS__

// TL_FOR_EACH(m, ctx, a, b, c) expands to m(ctx, a) m(ctx, b) m(ctx, c).
#define TL_FOR_EACH(m, ctx, ...) __VA_OPT__(TL_EXPAND(TL_FOR_EACH_STEP(m, ctx, __VA_ARGS__)))
#define TL_FOR_EACH_STEP(m, ctx, a1, ...) m(ctx, a1) __VA_OPT__(TL_FOR_EACH_AGAIN TL_PARENS(m, ctx, __VA_ARGS__))
#define TL_FOR_EACH_AGAIN() TL_FOR_EACH_STEP

// A second, independent family for rows whose elements hold their own lists (an
// object row's constructor and methods, each with its arguments): the outer list
// uses TL_FOR_EACH_B, the inner lists TL_FOR_EACH.
#define TL_PARENS_B ()
#define TL_EXPAND_B(...) TL_EXPAND_B3(TL_EXPAND_B3(TL_EXPAND_B3(TL_EXPAND_B3(__VA_ARGS__))))
#define TL_EXPAND_B3(...) TL_EXPAND_B2(TL_EXPAND_B2(TL_EXPAND_B2(TL_EXPAND_B2(__VA_ARGS__))))
#define TL_EXPAND_B2(...) TL_EXPAND_B1(TL_EXPAND_B1(TL_EXPAND_B1(TL_EXPAND_B1(__VA_ARGS__))))
#define TL_EXPAND_B1(...) __VA_ARGS__
#define TL_FOR_EACH_B(m, ctx, ...) __VA_OPT__(TL_EXPAND_B(TL_FOR_EACH_B_STEP(m, ctx, __VA_ARGS__)))
#define TL_FOR_EACH_B_STEP(m, ctx, a1, ...) \
  m(ctx, a1) __VA_OPT__(TL_FOR_EACH_B_AGAIN TL_PARENS_B(m, ctx, __VA_ARGS__))
#define TL_FOR_EACH_B_AGAIN() TL_FOR_EACH_B_STEP
#define TL_UNPACK(...) __VA_ARGS__

#define TL_TUPLE_TYPE(t, n, ...) t
#define TL_TUPLE_NAME(t, n, ...) n
#define TL_TUPLE_NAME_STR(t, n, ...) #n
#define TL_TUPLE_DOC(t, n, ...) "" __VA_ARGS__

// Per-tuple pieces used by the row expansions.
#define TL_ARG_DESC(ctx, p) , ::tessaline_python::Arg<TL_TUPLE_NAME_STR p, TL_TUPLE_TYPE p>
#define TL_ARG_TYPE(ctx, p) , TL_TUPLE_TYPE p
#define TL_ARG_CPARAM(ctx, p) TL_ARG_CPARAM_I p
#define TL_ARG_CPARAM_I(t, n) ::tessaline_python::CArg<t> tl_##n,
#define TL_ARG_CNAME(ctx, p) TL_ARG_CNAME_I p
#define TL_ARG_CNAME_I(t, n) , tl_##n
#define TL_ARG_RAWTYPE(ctx, p) TL_ARG_RAWTYPE_I p
#define TL_ARG_RAWTYPE_I(t, n) , ::tessaline_python::CArg<t>

// Record and enumeration pieces.
#define TL_FIELD_DECL(ctx, p) TL_TUPLE_TYPE p TL_TUPLE_NAME p{};
#define TL_FIELD_INFO(R, p) ::tessaline_python::Field<TL_TUPLE_NAME_STR p, &R::TL_TUPLE_NAME p, TL_TUPLE_DOC p>{},
#define TL_ENUM_NUMBERED(first, ...) first = 1 __VA_OPT__(, __VA_ARGS__)
#define TL_ENUM_NAME_STR(ctx, v) #v,
