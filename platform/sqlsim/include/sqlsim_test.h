/* The test interface of the simulated SQL servers: registry, direct SQL, fixture
   procedures, fault injection, connections, clock, log and counters. Exported by libsqlsim
   only; never reached through the vendor entry points. */
#pragma once

/* The C names of this interface keep their spelling. */
/* NOLINTBEGIN(readability-identifier-naming) */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on success; -1 with a reason in sqlsim_last_error(). */
int sqlsim_load_config(const char* path);
int sqlsim_config_text(const char* text, const char* base_dir);
const char* sqlsim_last_error(void);
void sqlsim_reset(void);

/* Runs a batch on a server outside any client (fixture channel). Answers the number of the
   first error, or 0; the rows of the last result set go to sqlsim_exec_result. */
int sqlsim_exec(const char* server, const char* database, const char* user, const char* sql);
/* The last sqlsim_exec answer as text: one line per row, columns separated by '|', NULL
   written as "NULL", character data as is, numbers in decimal, bytes as 0x hex. */
const char* sqlsim_exec_result(void);

/* Fixture procedures defined by a callback. */
typedef struct sqlsim_call sqlsim_call;
typedef void (*sqlsim_proc_fn)(sqlsim_call* call, void* context);
/* definition: "SERVER DATABASE OWNER.NAME;GROUP" then one "@name type in|out|inout" per
   line. */
int sqlsim_register_procedure(const char* definition, sqlsim_proc_fn callback, void* context);
const char* sqlsim_call_input(sqlsim_call* call, const char* name, int* is_null);
void sqlsim_call_exec(sqlsim_call* call, const char* sql);
void sqlsim_call_set_output(sqlsim_call* call, const char* name, const char* value);
void sqlsim_call_set_return(sqlsim_call* call, int status);

/* Fault rules: "server=S conn=N user=U on=entry:dbsqlok|class:insert|pattern:TEXT nth=1
   repeat=1 action=server_error|client_error|dead|not_ready|delay number=N severity=N
   abort_tran=0|1 amount=N text=..." ; answers the rule id or -1. */
int sqlsim_inject(const char* rule);
void sqlsim_clear_rule(int id);
void sqlsim_clear_rules(void);
int sqlsim_kill_connection(const char* server, int number);

void sqlsim_set_clock(int64_t ms_since_1970);
void sqlsim_advance_clock(int64_t ms);
void sqlsim_real_clock(void);

enum {
    SQLSIM_CALL = 1,
    SQLSIM_SQL = 2,
    SQLSIM_RESULT = 4,
    SQLSIM_TXN = 8,
    SQLSIM_ERROR = 16,
    SQLSIM_FAULT = 32,
    SQLSIM_FIXTURE = 64,
    SQLSIM_ALL = 127
};
int sqlsim_log_mark(void);
int sqlsim_log_count(void);
/* Lines from a mark, of the channels in mask, of a server (NULL: any) and connection (0:
   any); the text stays valid until the next call. */
const char* sqlsim_log_lines(int from, unsigned mask, const char* server, int connection);
/* The SQLite text the i-th record (an SQL record) became, or "". */
const char* sqlsim_log_sqlite(int i);
void sqlsim_log_clear(void);
void sqlsim_log_to_file(const char* path);

typedef struct sqlsim_counters {
    long logins, open_connections, statements, rows_fetched, polls, commits, rollbacks;
    long text_bytes_read, text_bytes_written, largest_answer;
} sqlsim_counters;
int sqlsim_get_counters(const char* server, sqlsim_counters* out);

#ifdef __cplusplus
}
#endif

/* NOLINTEND(readability-identifier-naming) */
