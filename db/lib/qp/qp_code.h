// The code registry: every operand kind, operator, plan node and view-message
// part of the query engine has a code below 256 with a name (for traces and
// dumps) and class flags. The registry calls nothing of the run time, so
// that the driver programs can link it.
//
// QP_CODE_LIST holds the registered codes: X(code, enum name, text, flags).
// A null text is an entry registered without a name.
#pragma once

#include <cstdint>

enum : uint32_t {
  QP_CF_OPER = 0x1,    // operator or plan-node kind
  QP_CF_OPND = 0x2,    // operand kind
  QP_CF_WHERE = 0x8,   // allowed in a WHERE condition
  QP_CF_HAVING = 0x10, // allowed in a HAVING condition
};

#define QP_F25 (QP_CF_OPER | QP_CF_WHERE | QP_CF_HAVING)
#define QP_F9 (QP_CF_OPER | QP_CF_WHERE)
#define QP_F1 (QP_CF_OPER)
#define QP_F26 (QP_CF_OPND | QP_CF_WHERE | QP_CF_HAVING)
#define QP_F10 (QP_CF_OPND | QP_CF_WHERE)
#define QP_F18 (QP_CF_OPND | QP_CF_HAVING)
#define QP_F2 (QP_CF_OPND)

#define QP_CODE_LIST(X)                              \
  X(1, QP_EQ, "=", QP_F25)                           \
  X(2, QP_NE, "<>", QP_F25)                          \
  X(3, QP_GT, ">", QP_F25)                           \
  X(4, QP_GE, ">=", QP_F25)                          \
  X(5, QP_LT, "<", QP_F25)                           \
  X(6, QP_LE, "<=", QP_F25)                          \
  X(7, QP_XGT, "#>", QP_F25)                         \
  X(8, QP_XGE, "#>=", QP_F25)                        \
  X(9, QP_XLT, "#<", QP_F25)                         \
  X(10, QP_XLE, "#<=", QP_F25)                       \
  X(11, QP_LIKE, "LIKE", QP_F25)                     \
  X(12, QP_NOT_LIKE, "NOT LIKE", QP_F25)             \
  X(13, QP_IN, "IN", QP_F25)                         \
  X(14, QP_NOT_IN, "NOT IN", QP_F25)                 \
  X(15, QP_EXISTS, "EXISTS", QP_F9)                  \
  X(16, QP_NOT_EXISTS, "NOT EXISTS", QP_F9)          \
  X(17, QP_BETWEEN, "BETWEEN", QP_F25)               \
  X(18, QP_CHK_FILLED, "ChkFilled", QP_F25)          \
  X(20, QP_NOT_BETWEEN, "NOT BETWEEN", QP_F25)       \
  X(21, QP_INRANGE, "INRANGE", QP_F25)               \
  X(22, QP_NOT_INRANGE, "NOT_INRANGE", QP_F25)       \
  X(23, QP_REF_SKIP, "REF (skip)", QP_F9)            \
  X(24, QP_REF_CLEAR, "REF (clear)", QP_F9)          \
  X(25, QP_REF_SETUNREF, "REF (setunref)", QP_F9)    \
  X(26, QP_REF_CLRUNREF, "REF (clrunref)", QP_F9)    \
  X(27, QP_DBVIEW, "DBView", QP_F1)                  \
  X(28, QP_COMPNR, "Compnr", QP_F9)                  \
  X(29, QP_C_SUBQ_EXPR, "QpcSubQueryExpr", QP_F9)    \
  X(30, QP_COMPNR_CHK, "CompnrChk", QP_F9)           \
  X(31, QP_SEARCH, "Search", QP_F9)                  \
  X(32, QP_ENDQ, "EndQ", QP_F26)                     \
  X(33, QP_STRING, "QpString", QP_F26)               \
  X(34, QP_LONG, "QpLong", QP_F26)                   \
  X(35, QP_DOUBLE, "QpDouble", QP_F26)               \
  X(36, QP_SET, "QpSet", QP_F26)                     \
  X(37, QP_SUBEXPR, "QpSubexpr", QP_F26)             \
  X(38, QP_NULL_VALUE, "QpNullValue", QP_F9)         \
  X(39, QP_S_SUBQ_EXPR, "QpsSubQueryExpr", QP_F9)    \
  X(40, QP_C_COL, "QpcCol", QP_F10)                  \
  X(41, QP_C_SELPART, "QpcSelPart", QP_F18)          \
  X(42, QP_C_HAVING, "QpcHaving", QP_F18)            \
  X(43, QP_C_HOSTVAR, "QpcHostvar", QP_F26)          \
  X(44, QP_ENUM, "QpEnum", QP_F26)                   \
  X(45, QP_C_REFTABLE, "QpcRefTable", QP_F10)        \
  X(46, QP_C_COMPNR_TBL, "QpcCompnrTbl", QP_F10)     \
  X(47, QP_COMPNR_OPER, "QpCompnrOper", QP_F10)      \
  X(48, QP_C_SUBQUERY, "QpcSubquery", QP_F10)        \
  X(49, QP_C_COMBCOL, "QpcCombCol", QP_F26)          \
  X(50, QP_C_COMBINED, "QpcCombined", QP_F26)        \
  X(51, QP_C_DBVIEW, "QpcDbView", QP_F2)             \
  X(52, QP_C_SUBQVIEW, "QpcSubqView", QP_F2)         \
  X(60, QP_CODE_60, nullptr, QP_F10)                 \
  X(62, QP_CODE_62, nullptr, QP_F18)                 \
  X(64, QP_CODE_64, nullptr, QP_F10)                 \
  X(65, QP_CODE_65, nullptr, QP_F10)                 \
  X(66, QP_CODE_66, nullptr, QP_F26)                 \
  X(70, QP_CODE_70, nullptr, QP_F1)                  \
  X(71, QP_TBLVIEW, "TblView", QP_F1)                \
  X(73, QP_DBSRCH, "DbSrch", QP_F1)                  \
  X(74, QP_BINDVAR, "BindVar", QP_F1)                \
  X(75, QP_S_COMPNR_TBL, "QpsCompnrTbl", QP_F10)     \
  X(76, QP_S_SUBQVIEW, "QpsSubqView", QP_F2)         \
  X(77, QP_S_FILLCHK, "QpsFillChk", QP_F2)           \
  X(78, QP_S_FIXSET, "QpsFixSet", QP_F2)             \
  X(79, QP_S_PERMCHECK, "QpsPermCheck", QP_F9)       \
  X(80, QP_S_PERMOPER, "QpsPermOper", QP_F2)         \
  X(150, QP_PLUS, "+", 0)                            \
  X(151, QP_MINUS, "-", 0)                           \
  X(152, QP_TIMES, "*", 0)                           \
  X(153, QP_DIVIDE, "/", 0)                          \
  X(154, QP_IDIV, "\\", 0)                           \
  X(155, QP_CONCAT, "&", 0)                          \
  X(156, QP_RNG, "RNG", 0)                           \
  X(157, QP_PAREN, "()", 0)                          \
  X(158, QP_INDEX, "(,,)", 0)                        \
  X(160, QP_OR, "OR", 0)                             \
  X(161, QP_AND, "AND", 0)                           \
  X(162, QP_UNION, "UNION", 0)                       \
  X(163, QP_NOP, "NOP", 0)                           \
  X(164, QP_ENDEXPR, "EndExpr", 0)                   \
  X(165, QP_INCOL, "INCOL", 0)                       \
  X(166, QP_ENDLIST, "EndList", 0)                   \
  X(170, DBV_TABLES, "DBV_TABLES", 0)                \
  X(171, DBV_OUTCOLS, "DBV_OUTCOLS", 0)              \
  X(172, DBV_INCOLS, "DBV_INCOLS", 0)                \
  X(173, DBV_WHERE, "DBV_WHERE", 0)                  \
  X(174, DBV_HAVING, "DBV_HAVING", 0)                \
  X(175, DBV_HOSTVAR, "DBV_HOSTVAR", 0)              \
  X(176, DBV_ORDERBY, "DBV_ORDERBY", 0)              \
  X(177, DBV_GROUPBY, "DBV_GROUPBY", 0)              \
  X(178, DBV_END_QUERY, "DBV_END_QUERY", 0)          \
  X(179, DBV_QUERY_TBL, "DBV_QUERY_TBL", 0)          \
  X(181, DBV_MAP_IN_OUT, "DBV_MAP_IN_OUT", 0)        \
  X(182, DBV_SUBQ_VAR, "DBV_SUBQ_VAR", 0)            \
  X(183, DBV_QID, "DBV_QID", 0)                      \
  X(184, DBV_UPDATE_SPEC, "DBV_UPDATE_SPEC", 0)      \
  X(185, DBV_RDS_FULL, "DBV_RDS_FULL", 0)            \
  X(186, DBV_HINTS, "DBV_HINTS", 0)                  \
  X(200, DBV_SEND_SEL_STATEMENT, "DBV_SEND_SEL_STATEMENT", 0) \
  X(201, DBV_SEND_HVARS, "DBV_SEND_HVARS", 0)        \
  X(202, DBV_SEND_INCOLS, "DBV_SEND_INCOLS", 0)      \
  X(203, DBV_SEND_FETCH, "DBV_SEND_FETCH", 0)        \
  X(204, DBV_SEND_BREAK, "DBV_SEND_BREAK", 0)        \
  X(205, DBV_SEND_CLOSE, "DBV_SEND_CLOSE", 0)        \
  X(206, DBV_SEND_END_MSG, "DBV_SEND_END_MSG", 0)    \
  X(207, DBV_SEND_COMPNR, "DBV_SEND_COMPNR", 0)      \
  X(208, DBV_SEND_NR_ROWS, "DBV_SEND_NR_ROWS", 0)    \
  X(209, DBV_SEND_PREPARED, "DBV_SEND_PREPARED", 0)  \
  X(210, DBV_SEND_SUBQ_RESULT, "DBV_SEND_SUBQ_RESULT", 0) \
  X(211, QP_ALLOWED_COMPNRS, "AllowedCompnrs", QP_F2) \
  X(212, DBV_SEND_DEL_STATEMENT, "DBV_SEND_DEL_STATEMENT", 0) \
  X(213, DBV_SEND_UPD_STATEMENT, "DBV_SEND_UPD_STATEMENT", 0) \
  X(214, DBV_SEND_EXEC, "DBV_SEND_EXEC", 0)          \
  X(220, DBV_RCV_DD_MISSING, "DBV_RCV_DD_MISSING", 0) \
  X(221, DBV_RCV_FETCH_CONT, "DBV_RCV_FETCH_CONT", 0) \
  X(222, DBV_RCV_FETCH_END, "DBV_RCV_FETCH_END", 0)  \
  X(223, DBV_RCV_SUCCESS, "DBV_RCV_SUCCESS", 0)      \
  X(229, DBV_RCV_ERROR, "DBV_RCV_ERROR", 0)

enum qp_code : int32_t {
#define QP_CODE_ENUM(code, name, text, flags) name = code,
  QP_CODE_LIST(QP_CODE_ENUM)
#undef QP_CODE_ENUM
};

// Number of codes in the list, and the size of the registry.
constexpr int32_t QP_CODE_COUNT = 0
#define QP_CODE_ONE(code, name, text, flags) +1
    QP_CODE_LIST(QP_CODE_ONE)
#undef QP_CODE_ONE
    ;
static_assert(QP_CODE_COUNT == 118, "the registry holds 118 codes");
constexpr int32_t QP_CODE_MAX = 256;

// Registers every code of the list, once per run: later calls do nothing.
void qp_code_init();
// Fills an entry; an entry already registered is reported in the trace with
// "Dumplicate entry %d\n" and then overwritten. Codes outside 0..255 are
// ignored after an "Illegal condition" trace line.
void qp_code_register(int32_t code, const char* name, uint32_t flags);
// The entry's name and flags. For a code that is not registered the
// "Illegal condition at %s:%d\n" trace line is written first and the empty
// entry's contents (null, 0) are returned.
#define qp_code_name(code) qp_code_name_at((code), __FILE__, __LINE__)
#define qp_code_flags(code) qp_code_flags_at((code), __FILE__, __LINE__)
const char* qp_code_name_at(int32_t code, const char* file, int line);
uint32_t qp_code_flags_at(int32_t code, const char* file, int line);
// Flag bit 8 and flag bit 16 of a code, as 0 or 1.
int32_t qp_code_where_ok(int32_t code);
int32_t qp_code_having_ok(int32_t code);
