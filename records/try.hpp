#pragma once
// Passing a failure on in one line. `expr` is a std::expected; on failure the enclosing function returns
// std::unexpected of its error, turned by `convert` where the layers differ:
//   VORLEK_TRY(auto entry, get(conn, uuid));
//   VORLEK_TRY_VOID(mark_done(conn, uuid));
//   VORLEK_TRY_AS(auto page, fetch(client), to_sync_error);
#include <expected>
#include <utility>

#define VORLEK_TRY_CONCAT_INNER(a, b) a##b
#define VORLEK_TRY_CONCAT(a, b) VORLEK_TRY_CONCAT_INNER(a, b)
#define VORLEK_TRY_TEMP VORLEK_TRY_CONCAT(vorlek_try_, __LINE__)

#define VORLEK_TRY_AS_IMPL(tmp, decl, expr, convert)                       \
  auto tmp = (expr);                                                      \
  if (!tmp) return std::unexpected(convert(std::move(tmp.error())));      \
  decl = std::move(*tmp)

#define VORLEK_TRY_VOID_AS_IMPL(tmp, expr, convert)                        \
  do {                                                                    \
    auto tmp = (expr);                                                    \
    if (!tmp) return std::unexpected(convert(std::move(tmp.error())));    \
  } while (false)

#define VORLEK_TRY_SAME(e) (e)

#define VORLEK_TRY(decl, expr) VORLEK_TRY_AS_IMPL(VORLEK_TRY_TEMP, decl, expr, VORLEK_TRY_SAME)
#define VORLEK_TRY_AS(decl, expr, convert) VORLEK_TRY_AS_IMPL(VORLEK_TRY_TEMP, decl, expr, convert)
#define VORLEK_TRY_VOID(expr) VORLEK_TRY_VOID_AS_IMPL(VORLEK_TRY_TEMP, expr, VORLEK_TRY_SAME)
#define VORLEK_TRY_VOID_AS(expr, convert) VORLEK_TRY_VOID_AS_IMPL(VORLEK_TRY_TEMP, expr, convert)
