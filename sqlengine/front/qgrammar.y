/* The SQL statement grammar: queries, data manipulation, data definition and the statements
   that parse but are not carried out. Every production builds its part of the parse tree in the
   parse's pool; the first syntax error ends the parse. Comma lists are built as nested pairs and
   handed out flat (L), every one of them: a nesting is as deep as its list is long. */

%require "3.2"
%define api.pure full
%define api.token.prefix {QT_}
%define api.value.type {sqlengine::NodeValue}
%parse-param {sqlengine::ParseNode** root}

%code requires {
#include "qnodes.h"
}

%code {
#include "qgrammar.h"
#include "qlexer.h"

// A statement may use 150 stack entries; pushing onto a full stack is a syntax error. The
// skeleton tests for a full stack after storing the new state, hence the one entry more.
#define YYINITDEPTH 151
#define YYMAXDEPTH 151
// The message texts of the parser are not used: the error is reported from the lexer's place.
#define yyerror(root, message) ::sqlengine::grammar::SyntaxError(yychar > 0)

namespace {

using namespace sqlengine::grammar;
using sqlengine::AsNode;
using sqlengine::DatePart;
using sqlengine::TrimSide;
using K = sqlengine::NodeKind;
using T = sqlengine::FieldNodeType;

int yylex(sqlengine::NodeValue* value) {
    int token = sqlengine::NextToken();
    // Only names, texts and numbers carry a value; every other symbol starts from 0.
    *value = token >= QT_IDENTIFIER ? sqlengine::Lexer().value : 0;
    return token;
}

} // namespace
}

%token ACTIVE 257
%token ADD 258
%token AFTER 259
%token ALL 260
%token ALTER 261
%token AND 262
%token ANY 263
%token AS 264
%token ASC 265
%token AT 266
%token AUTOINC 267
%token AVG 268
%token AUTO 269
%token BASE_NAME 270
%token BEFORE 271
%token BEGIN 272
%token BETWEEN 273
%token BLOB 274
%token BOTH 275
%token BY 276
%token BYTES 277
%token CACHE 278
%token CAST 279
%token CHARACTER 280
%token CHECK 281
%token CHECK_POINT_LENGTH 282
%token COLLATE 283
%token COLUMN 284
%token COMMA 285
%token COMMIT 286
%token COMMITTED 287
%token COMPUTED 288
%token CONCAT 289
%token CONDITIONAL 290
%token CONSTRAINT 291
%token CONTAINING 292
%token COUNT 293
%token CREATE 294
%token CSTRING 295
%token CURRENT 296
%token CURSOR 297
%token DATABASE 298
%token DAY 299
%token DB_KEY 300
%token DEBUG 301
%token DECIMAL 302
%token DECLARE 303
%token DEFAULT 304
%token DELETE 305
%token DESC 306
%token DISTINCT 307
%token DO 308
%token DOMAIN 309
%token DROP 310
%token ELSE 311
%token END 312
%token ENTRY_POINT 313
%token EQUALS 314
%token ESCAPE 315
%token EXCEPTION 316
%token EXECUTE 317
%token EXISTS 318
%token EXIT 319
%token EXTERNAL 320
%token EXTRACT 321
%token FILTER 322
%token FOR 323
%token FOREIGN 324
%token FROM 325
%token FULL 326
%token FUNCTION 327
%token TRQCODE 328
%token GEQ 329
%token GENERATOR 330
%token GEN_ID 331
%token GRANT 332
%token GROUP 333
%token GROUP_COMMIT_WAIT_TIME 334
%token GTR 335
%token HAVING 336
%token HOUR 337
%token IF 338
%token IN 339
%token INACTIVE 340
%token INNER 341
%token INPUT_TYPE 342
%token INDEX 343
%token INSERT 344
%token INTEGER 345
%token INTO 346
%token IS 347
%token ISOLATION 348
%token JOIN 349
%token KEY 350
%token BOOLEAN 351
%token CHAR 352
%token DATE 353
%token DEC 354
%token DOUBLE 355
%token FILE 356
%token FLOAT 357
%token INT 358
%token LONG 359
%token NULL 360
%token NUMERIC 361
%token UPPER 362
%token VALUE 363
%token LENGTH 364
%token LOGFILE 365
%token LPAREN 366
%token LEFT 367
%token LEADING 368
%token LEQ 369
%token LEVEL 370
%token LIKE 371
%token LOG_BUFFER_SIZE 372
%token LOWER 373
%token LSS 374
%token MANUAL 375
%token MAX 376
%token MAXIMUM_SEGMENT 377
%token MERGE 378
%token MESSAGE 379
%token MIN 380
%token MINUTE 381
%token MODULE_NAME 382
%token MONEY 383
%token MONTH 384
%token NAMES 385
%token NATIONAL 386
%token NATURAL 387
%token NCHAR 388
%token NEQ 389
%token NO 390
%token NOT 391
%token NGTR 392
%token NLSS 393
%token NUM_LOG_BUFFERS 394
%token OF 395
%token ON 396
%token ONLY 397
%token OPTION 398
%token OR 399
%token ORDER 400
%token OUTER 401
%token OUTPUT_TYPE 402
%token OVERFLOW 403
%token PAGE 404
%token PAGES 405
%token PAGE_SIZE 406
%token PARAMETER 407
%token PASSWORD 408
%token PIVOT 409
%token PLAN 410
%token POSITION 411
%token POST_EVENT 412
%token PRECISION 413
%token PRIMARY 414
%token PRIVILEGES 415
%token PROCEDURE 416
%token PROTECTED 417
%token RAW_PARTITIONS 418
%token READ 419
%token REAL 420
%token REFERENCES 421
%token RESERV 422
%token RETAIN 423
%token RETURNING_VALUES 424
%token RETURNS 425
%token REVOKE 426
%token RIGHT 427
%token RPAREN 428
%token ROLLBACK 429
%token SECOND 430
%token SEGMENT 431
%token SELECT 432
%token SET 433
%token SHADOW 434
%token SHARED 435
%token SINGULAR 436
%token SIZE 437
%token SMALLINT 438
%token SNAPSHOT 439
%token SOME 440
%token SORT 441
%token SQLCODE 442
%token STABILITY 443
%token STARTING 444
%token STATISTICS 445
%token SUBSTRING 446
%token SUB_TYPE 447
%token SUSPEND 448
%token SUM 449
%token TABLE 450
%token THEN 451
%token TIME 452
%token TIMESTAMP 453
%token TIMEZONE_HOUR 454
%token TIMEZONE_MINUTE 455
%token TO 456
%token TRAILING 457
%token TRANSFORM 458
%token TRANSACTION 459
%token TRIGGER 460
%token TRIM 461
%token UNCOMMITTED 462
%token UNION 463
%token UNIQUE 464
%token UPDATE 465
%token USER 466
%token USING 467
%token VALUES 468
%token VARCHAR 469
%token VARIABLE 470
%token VARYING 471
%token RECORD_VERSION 472
%token VIEW 473
%token WAIT 474
%token WHEN 475
%token WHERE 476
%token WHILE 477
%token WITH 478
%token WORK 479
%token WRITE 480
%token YEAR 481
%token IDENTIFIER 483
%token QUOTED_STRING 484
%token INTEGER_LITERAL 485
%token DECIMAL_LITERAL 486
%token INTRODUCER 487

/* Precedence, lowest first. The natural-join entries make a join written without a join type
   take a natural join as its left input, while one with a type nests into its right input. */
%left OR
%left AND
%precedence NOT
%left '+' '-'
%left '*' '/'
%left CONCAT
%precedence COLLATE
%precedence JOIN NATURAL
%precedence NATURAL_JOIN
%precedence INNER LEFT RIGHT FULL

/* Conflicts left to the default shift: a parenthesised single-value SELECT in a comparison is
   a scalar select; ELSE belongs to the nearest IF; NO after READ [UN]COMMITTED starts NO
   RECORD_VERSION; a comma after reserved tables continues the table list. */
%expect 5

%start statement_text

%%

statement_text:
    statement { *root = AsNode($1); }
  | statement ';' { *root = AsNode($1); }
  ;

/* A query is a statement without a reduction of its own. */
statement:
    union_list order_by_opt for_update_opt { $$ = Select($1, $2, $3); }
  | insert_statement
  | update_statement
  | delete_statement
  | CREATE create_clause { $$ = $2; }
  | ALTER alter_clause { $$ = $2; }
  | DROP drop_clause { $$ = $2; }
  | grant_statement
  | revoke_statement
  | commit_statement
  | rollback_statement
  | set_statement
  | declare_statement
  | exec_procedure_statement
  | blob_statement
  | transform_statement
  | DEBUG signed_short { $$ = N(K::kNull, {Int($2)}); }
  ;

/* Queries */

select_statement:
    union_list order_by_opt for_update_opt { $$ = Select($1, $2, $3); }
  ;

union_list:
    query_spec
  | query_spec UNION union_list { $$ = N(K::kList, {$1, $3}); }
  | query_spec UNION ALL union_list { $$ = NW(K::kList, 1, {$1, $4}); }
  ;

order_by_opt:
    ORDER BY order_list { $$ = L($3); }
  | %empty { $$ = 0; }
  ;

order_list:
    order_item
  | order_list ',' order_item { $$ = N(K::kList, {$1, $3}); }
  ;

order_item:
    column_ref collate_opt direction_opt { $$ = N(K::kOrderItem, {$1, $3, $2}); }
  | order_position collate_opt direction_opt { $$ = N(K::kOrderItem, {$1, $3, $2}); }
  ;

order_position:
    positive_short { $$ = N(K::kPosition, {$1}); }
  ;

direction_opt:
    ASC { $$ = 0; }
  | DESC { $$ = N(K::kMark, {}); }
  | %empty { $$ = 0; }
  ;

collate_opt:
    COLLATE collation_name { $$ = $2; }
  | %empty { $$ = 0; }
  ;

collation_name:
    IDENTIFIER
  ;

for_update_opt:
    FOR UPDATE for_update_columns { $$ = $3; }
  | %empty { $$ = 0; }
  ;

for_update_columns:
    OF column_list { $$ = L($2); }
  | %empty { $$ = N(K::kMark, {}); }
  ;

column_parens:
    '(' column_list ')' { $$ = L($2); }
  ;

column_list:
    column_ref
  | column_list ',' column_ref { $$ = N(K::kList, {$1, $3}); }
  ;

query_spec:
    SELECT distinct_opt select_list from_clause where_opt group_by_opt having_opt plan_opt
      { $$ = N(K::kQuery, {$2, $3, $4, $5, $6, $7, $8, 0}); }
  ;

distinct_opt:
    DISTINCT { $$ = N(K::kMark, {}); }
  | ALL { $$ = 0; }
  | %empty { $$ = 0; }
  ;

all_opt:
    ALL { $$ = 0; }
  | %empty { $$ = 0; }
  ;

select_list:
    select_items { $$ = L($1); }
  | '*' { $$ = 0; }
  ;

/* The first item is read as an item list of its own: one reduction the fewer. */
select_items:
    value
  | value column_ref { $$ = N(K::kDerived, {$1, $2}); }
  | value AS column_ref { $$ = N(K::kDerived, {$1, $3}); }
  | select_items ',' select_item { $$ = N(K::kList, {$1, $3}); }
  ;

select_item:
    value
  | value column_ref { $$ = N(K::kDerived, {$1, $2}); }
  | value AS column_ref { $$ = N(K::kDerived, {$1, $3}); }
  ;

from_clause:
    FROM table_refs { $$ = L($2); }
  ;

table_refs:
    table_ref
  | table_refs ',' table_ref { $$ = N(K::kList, {$1, $3}); }
  ;

/* A single name in a FROM list, alone, with an alias right behind it or with an argument list,
   is a simple table reference; the other forms of a relation are table references. */
table_ref:
    joined_table
  | IDENTIFIER { $$ = N(K::kSimpleTable, {$1, 0, 0}); }
  | IDENTIFIER IDENTIFIER { $$ = N(K::kSimpleTable, {$1, $2, 0}); }
  | IDENTIFIER '(' value_list ')' { RefuseTableArguments($1); }
  | IDENTIFIER '(' value_list ')' IDENTIFIER { RefuseTableArguments($1); }
  | from_relation
  ;

/* A join without a join type is an inner join (a node of its own each time). */
joined_table:
    table_ref join_op table_ref ON search_condition { $$ = N(K::kJoin, {$1, $2, $3, $5, 0}); }
  | table_ref join_op table_ref USING '(' using_columns ')'
      { $$ = N(K::kJoin, {$1, $2, $3, 0, L($6)}); }
  | table_ref natural_op table_ref %prec NATURAL_JOIN { $$ = N(K::kJoin, {$1, $2, $3, 0, 0}); }
  | '(' joined_table ')' { $$ = $2; }
  ;

join_op:
    JOIN { $$ = N(K::kInnerJoin, {}); }
  | join_type JOIN
  ;

natural_op:
    NATURAL JOIN { $$ = N(K::kInnerJoin, {}); }
  | join_type NATURAL JOIN
  ;

join_type:
    INNER { $$ = N(K::kInnerJoin, {}); }
  | LEFT { $$ = N(K::kLeftJoin, {}); }
  | LEFT OUTER { $$ = N(K::kLeftJoin, {}); }
  | RIGHT { $$ = N(K::kRightJoin, {}); }
  | RIGHT OUTER { $$ = N(K::kRightJoin, {}); }
  | FULL { $$ = N(K::kFullJoin, {}); }
  | FULL OUTER { $$ = N(K::kFullJoin, {}); }
  ;

using_columns:
    using_column
  | using_columns ',' using_column { $$ = N(K::kList, {$1, $3}); }
  ;

using_column:
    column_ref
  ;

value_list:
    value
  | value_list ',' value { $$ = N(K::kList, {$1, $3}); }
  ;

as_noise:
    %empty { $$ = 0; }
  | AS { $$ = 0; }
  ;

from_relation:
    IDENTIFIER AS IDENTIFIER { $$ = Table($1, $3, 0, 0, 0); }
  | QUOTED_STRING { $$ = Table($1, 0, 0, Int(1), 0); }
  | QUOTED_STRING as_noise IDENTIFIER { $$ = Table($1, $3, 0, Int(1), 0); }
  | database_table
  | database_table as_noise IDENTIFIER { $$ = Aliased($1, $3); }
  | owner_table
  | owner_table as_noise IDENTIFIER { $$ = Aliased($1, $3); }
  ;

relation:
    table_name
  | IDENTIFIER as_noise IDENTIFIER { $$ = Table($1, $3, 0, 0, 0); }
  | QUOTED_STRING as_noise IDENTIFIER { $$ = Table($1, $3, 0, Int(1), 0); }
  | database_table as_noise IDENTIFIER { $$ = Aliased($1, $3); }
  | owner_table as_noise IDENTIFIER { $$ = Aliased($1, $3); }
  ;

table_name:
    IDENTIFIER { $$ = Table($1, 0, 0, 0, 0); }
  | QUOTED_STRING { $$ = Table($1, 0, 0, Int(1), 0); }
  | database_table
  | owner_table
  ;

database_table:
    ':' IDENTIFIER ':' IDENTIFIER { $$ = Table($4, 0, $2, 0, 0); }
  ;

owner_table:
    IDENTIFIER '.' IDENTIFIER { $$ = Table($3, 0, 0, 0, $1); }
  | IDENTIFIER '.' QUOTED_STRING { $$ = Table($3, 0, 0, Int(1), $1); }
  ;

where_opt:
    WHERE search_condition { $$ = $2; }
  | %empty { $$ = 0; }
  ;

group_by_opt:
    GROUP BY group_list { $$ = L($3); }
  | %empty { $$ = 0; }
  ;

group_list:
    group_item
  | group_list ',' group_item { $$ = N(K::kList, {$1, $3}); }
  ;

group_item:
    value
  ;

having_opt:
    HAVING search_condition { $$ = $2; }
  | %empty { $$ = 0; }
  ;

plan_opt:
    PLAN plan_expr { $$ = $2; }
  | %empty { $$ = 0; }
  ;

plan_expr:
    plan_type '(' plan_items ')' { $$ = N(K::kPlan, {$1, L($3)}); }
  ;

plan_type:
    JOIN { $$ = 0; }
  | SORT MERGE { $$ = N(K::kPlanMerge, {}); }
  | MERGE { $$ = N(K::kPlanMerge, {}); }
  | %empty { $$ = 0; }
  ;

plan_items:
    plan_item
  | plan_item ',' plan_items { $$ = N(K::kList, {$1, $3}); }
  ;

plan_item:
    plan_aliases access_type { $$ = N(K::kPlanItem, {L($1), $2}); }
  | plan_expr
  ;

plan_aliases:
    IDENTIFIER
  | IDENTIFIER plan_aliases { $$ = N(K::kList, {$1, $2}); }
  ;

access_type:
    NATURAL { $$ = N(K::kPlanNatural, {}); }
  | INDEX '(' index_names ')' { $$ = N(K::kPlanIndex, {L($3)}); }
  | ORDER IDENTIFIER { $$ = N(K::kPlanOrder, {$2}); }
  ;

index_names:
    IDENTIFIER
  | IDENTIFIER ',' index_names { $$ = N(K::kList, {$1, $3}); }
  ;

/* Data manipulation */

insert_statement:
    INSERT INTO table_name column_parens_opt VALUES '(' insert_values ')'
      { $$ = N(K::kInsert, {$3, L($4), L($7), 0}); }
  | INSERT INTO table_name column_parens_opt query_spec { $$ = N(K::kInsert, {$3, $4, 0, $5}); }
  ;

column_parens_opt:
    column_parens
  | %empty { $$ = 0; }
  ;

insert_values:
    insert_value
  | insert_values ',' insert_value { $$ = N(K::kList, {$1, $3}); }
  ;

insert_value:
    value
  | null_value
  ;

delete_statement:
    DELETE FROM relation where_opt { $$ = N(K::kDelete, {$3, $4, 0}); }
  | DELETE FROM relation current_of { $$ = N(K::kDelete, {$3, 0, $4}); }
  ;

current_of:
    WHERE CURRENT OF IDENTIFIER { $$ = N(K::kCursor, {$4, 0, 0}); }
  ;

update_statement:
    UPDATE relation SET assignments where_opt { $$ = N(K::kUpdate, {$2, L($4), $5, 0}); }
  | UPDATE relation SET assignments current_of { $$ = N(K::kUpdate, {$2, L($4), 0, $5}); }
  ;

assignments:
    assignment
  | assignments ',' assignment { $$ = N(K::kList, {$1, $3}); }
  ;

assignment:
    column_ref '=' insert_value { $$ = N(K::kAssignment, {$3, $1}); }
  ;

/* Search conditions */

/* The predicates are alternatives of the search condition itself: a predicate takes no reduction
   of its own. */
search_condition:
    '(' search_condition ')' { $$ = $2; }
  | search_condition OR search_condition { $$ = N(K::kOr, {$1, $3}); }
  | search_condition AND search_condition { $$ = N(K::kAnd, {$1, $3}); }
  | NOT search_condition { $$ = N(K::kNot, {$2}); }
    /* comparisons */
  | value comparison_op value { $$ = N(ComparisonKind($2), {$1, $3}); }
  | value comparison_op '(' scalar_select ')' { $$ = N(ComparisonKind($2), {$1, $4}); }
    /* BETWEEN */
  | value BETWEEN value AND value { $$ = N(K::kBetween, {$1, $3, $5}); }
  | value NOT BETWEEN value AND value { $$ = N(K::kNot, {N(K::kBetween, {$1, $4, $6})}); }
    /* LIKE */
  | value LIKE value { $$ = N(K::kLike, {$1, $3}); }
  | value NOT LIKE value { $$ = N(K::kNot, {N(K::kLike, {$1, $4})}); }
  | value LIKE value ESCAPE value { $$ = N(K::kLike, {$1, $3, $5}); }
  | value NOT LIKE value ESCAPE value { $$ = N(K::kNot, {N(K::kLike, {$1, $4, $6})}); }
    /* IN */
  | value IN in_list { $$ = N(K::kIn, {$1, $3}); }
  | value NOT IN in_list { $$ = N(K::kNot, {N(K::kIn, {$1, $4})}); }
    /* IS NULL */
  | value IS NULL { $$ = N(K::kIsNull, {$1}); }
  | value IS NOT NULL { $$ = N(K::kNot, {N(K::kIsNull, {$1})}); }
    /* quantified comparisons */
  | value comparison_op ALL '(' column_select ')'
      { $$ = N(K::kAll, {$1, $5, QuantifiedComparison($2)}); }
  | value comparison_op some_any '(' column_select ')'
      { $$ = N(K::kAny, {$1, $5, QuantifiedComparison($2)}); }
    /* EXISTS and SINGULAR */
  | EXISTS '(' query_spec ')' { $$ = N(K::kExists, {$3}); }
  | SINGULAR '(' query_spec ')' { $$ = N(K::kSingular, {$3}); }
    /* CONTAINING */
  | value CONTAINING value { $$ = N(K::kContaining, {$1, $3}); }
  | value NOT CONTAINING value { $$ = N(K::kNot, {N(K::kContaining, {$1, $4})}); }
    /* STARTING [WITH] */
  | value STARTING value { $$ = N(K::kStarting, {$1, $3}); }
  | value NOT STARTING value { $$ = N(K::kNot, {N(K::kStarting, {$1, $4})}); }
  | value STARTING WITH value { $$ = N(K::kStarting, {$1, $4}); }
  | value NOT STARTING WITH value { $$ = N(K::kNot, {N(K::kStarting, {$1, $5})}); }
  ;

/* The comparison operator as its token. */
comparison_op:
    '=' { $$ = '='; }
  | '<' { $$ = '<'; }
  | '>' { $$ = '>'; }
  | GEQ { $$ = QT_GEQ; }
  | LEQ { $$ = QT_LEQ; }
  | NGTR { $$ = QT_NGTR; }
  | NLSS { $$ = QT_NLSS; }
  | NEQ { $$ = QT_NEQ; }
  ;

in_list:
    '(' constant_list ')' { $$ = L($2); }
  | '(' column_select ')' { $$ = $2; }
  ;

constant_list:
    constant
  | constant_list ',' constant { $$ = N(K::kList, {$1, $3}); }
  ;

constant:
    signed_literal
  | parameter
  | user_value
  ;

some_any:
    SOME
  | ANY
  ;

column_select:
    SELECT distinct_opt value from_clause where_opt group_by_opt having_opt plan_opt
      { $$ = N(K::kQuery, {$2, L($3), $4, $5, $6, $7, $8, 0}); }
  ;

scalar_select:
    SELECT distinct_opt value from_clause where_opt group_by_opt having_opt plan_opt
      { $$ = N(K::kQuery, {$2, L($3), $4, $5, $6, $7, $8, Int(1)}); }
  ;

/* Values */

value:
    column_ref
  | array_element
  | function_value
  | INTEGER_LITERAL { $$ = Int(static_cast<std::int32_t>($1)); }
  | DECIMAL_LITERAL { $$ = Num($1); }
  | string_literal { $$ = Str($1); }
  | parameter
  | variable
  | function_call
  | '-' value { $$ = N(K::kNegate, {$2}); }
  | '+' value { $$ = $2; }
  | value '+' value { $$ = N(K::kAdd, {$1, $3}); }
  | value CONCAT value { $$ = N(K::kConcat, {$1, $3}); }
  | value COLLATE collation_name { $$ = N(K::kCollate, {$3, $1}); }
  | value '-' value { $$ = N(K::kSubtract, {$1, $3}); }
  | value '*' value { $$ = N(K::kMultiply, {$1, $3}); }
  | value '/' value { $$ = N(K::kDivide, {$1, $3}); }
  | '(' value ')' { $$ = $2; }
  | '(' query_spec ')' { $$ = $2; }
  | USER { $$ = N(K::kUser, {}); }
  | DB_KEY { $$ = N(K::kDbKey, {}); }
  | IDENTIFIER '.' DB_KEY { $$ = N(K::kDbKey, {$1}); }
  | VALUE { $$ = N(K::kValue, {}); }
  ;

simple_column:
    IDENTIFIER { $$ = N(K::kColumn, {0, $1, 0, 0, 0}); }
  ;

column_ref:
    IDENTIFIER { $$ = N(K::kColumn, {0, $1, 0, 0, 0}); }
  | IDENTIFIER '.' simple_column { $$ = N(K::kColumn, {$1, $3, 0, 0, 0}); }
  | QUOTED_STRING '.' simple_column { $$ = N(K::kColumn, {$1, $3, 0, Int(1), 0}); }
  | IDENTIFIER '.' QUOTED_STRING { $$ = N(K::kColumn, {$1, $3, Int(1), 0, 0}); }
  | QUOTED_STRING '.' QUOTED_STRING { $$ = N(K::kColumn, {$1, $3, Int(1), Int(1), 0}); }
  | IDENTIFIER '.' '*' { $$ = N(K::kColumn, {$1, 0, 0, 0, 0}); }
  | QUOTED_STRING '.' '*' { $$ = N(K::kColumn, {$1, 0, 0, Int(1), 0}); }
  | IDENTIFIER '.' IDENTIFIER '.' simple_column { $$ = N(K::kColumn, {$3, $5, 0, 0, $1}); }
  | IDENTIFIER '.' QUOTED_STRING '.' simple_column { $$ = N(K::kColumn, {$3, $5, 0, Int(1), $1}); }
  | IDENTIFIER '.' IDENTIFIER '.' QUOTED_STRING { $$ = N(K::kColumn, {$3, $5, Int(1), 0, $1}); }
  | IDENTIFIER '.' QUOTED_STRING '.' QUOTED_STRING
      { $$ = N(K::kColumn, {$3, $5, Int(1), Int(1), $1}); }
  ;

function_value:
    COUNT '(' '*' ')' { $$ = N(K::kCount, {}); }
  | COUNT '(' all_opt value ')' { $$ = N(K::kCount, {$4}); }
  | COUNT '(' DISTINCT value ')' { $$ = N(K::kCount, {$4, 0}); }
  | SUM '(' all_opt value ')' { $$ = N(K::kSum, {$4}); }
  | SUM '(' DISTINCT value ')' { $$ = N(K::kSum, {$4, 0}); }
  | AVG '(' all_opt value ')' { $$ = N(K::kAvg, {$4}); }
  | AVG '(' DISTINCT value ')' { $$ = N(K::kAvg, {$4, 0}); }
  | MIN '(' all_opt value ')' { $$ = N(K::kMin, {$4}); }
  | MIN '(' DISTINCT value ')' { $$ = N(K::kMin, {$4}); }
  | MAX '(' all_opt value ')' { $$ = N(K::kMax, {$4}); }
  | MAX '(' DISTINCT value ')' { $$ = N(K::kMax, {$4}); }
  | CAST '(' value AS cast_type ')' { $$ = N(K::kCast, {$5, $3}); }
  | UPPER '(' value ')' { $$ = N(K::kUpper, {$3}); }
  | LOWER '(' value ')' { $$ = N(K::kLower, {$3}); }
  | SUBSTRING '(' value FROM value ')' { $$ = N(K::kSubstring, {$3, $5}); }
  | SUBSTRING '(' value FROM value FOR value ')' { $$ = N(K::kSubstring, {$3, $5, $7}); }
  | TRIM '(' trim_args ')' { $$ = $3; }
  | GEN_ID '(' IDENTIFIER ',' value ')' { $$ = N(K::kGenId, {$3, $5}); }
  | EXTRACT '(' date_part FROM extract_source ')' { $$ = N(K::kExtract, {$3, $5}); }
  ;

trim_args:
    value { $$ = N(K::kTrim, {$1}); }
  | value FROM value { $$ = N(K::kTrim, {$3, $1}); }
  | trim_side trim_source { $$ = N(K::kTrim, {$2, $1}); }
  ;

trim_side:
    BOTH { $$ = N(K::kList, {Int(TrimSide::kBoth)}); }
  | LEADING { $$ = N(K::kList, {Int(TrimSide::kLeading)}); }
  | TRAILING { $$ = N(K::kList, {Int(TrimSide::kTrailing)}); }
  ;

trim_source:
    FROM value { $$ = $2; }
  | value FROM value { $$ = N(K::kList, {$3, $1}); }
  ;

date_part:
    YEAR { $$ = Int(DatePart::kYear); }
  | MONTH { $$ = Int(DatePart::kMonth); }
  | DAY { $$ = Int(DatePart::kDay); }
  | HOUR { $$ = Int(DatePart::kHour); }
  | MINUTE { $$ = Int(DatePart::kMinute); }
  | SECOND { $$ = Int(DatePart::kSecond); }
  | TIMEZONE_HOUR { $$ = Int(DatePart::kTimezoneHour); }
  | TIMEZONE_MINUTE { $$ = Int(DatePart::kTimezoneMinute); }
  ;

extract_source:
    value
  ;

function_call:
    IDENTIFIER '(' value_list ')' { $$ = N(K::kFunction, {$1, L($3)}); }
  | IDENTIFIER '(' ')' { $$ = N(K::kFunction, {$1}); }
  ;

array_element:
    column_ref '[' value_list ']' { $$ = N(K::kArrayElement, {$1, L($3)}); }
  ;

literal:
    number
  | string_literal { $$ = Str($1); }
  ;

number:
    INTEGER_LITERAL { $$ = Int(static_cast<std::int32_t>($1)); }
  | DECIMAL_LITERAL { $$ = Num($1); }
  ;

string_literal:
    QUOTED_STRING
  | INTRODUCER QUOTED_STRING { $$ = Introduced($2, $1); }
  ;

signed_literal:
    literal
  | '-' number { $$ = N(K::kNegate, {$2}); }
  ;

null_value:
    NULL { $$ = N(K::kNull, {}); }
  ;

parameter:
    '?' { $$ = N(K::kParameter, {}); }
  ;

variable:
    ':' IDENTIFIER { $$ = N(K::kVariable, {$2}); }
  ;

user_value:
    USER { $$ = N(K::kUser, {}); }
  ;

cast_type:
    field_start data_type { $$ = $1; }
  ;

field_start:
    %empty { $$ = StartField(nullptr); }
  ;

small_integer:
    INTEGER_LITERAL { $$ = InRange($1, 32767); }
  ;

positive_short:
    small_integer { $$ = NonZero($1); }
  ;

signed_short:
    small_integer
  | '-' small_integer_or_min { $$ = Minus($2); }
  ;

small_integer_or_min:
    INTEGER_LITERAL { $$ = InRange($1, 32768); }
  ;

unsigned_integer:
    INTEGER_LITERAL
  ;

signed_integer:
    unsigned_integer
  | '-' unsigned_integer { $$ = Minus($2); }
  ;

buffer_size:
    INTEGER_LITERAL { $$ = InRange($1, 65535); }
  ;

/* Data definition: tables, indexes and views */

create_clause:
    unique_opt direction_opt INDEX IDENTIFIER ON table_name column_list
      { $$ = N(K::kCreateIndex, {$1, $2, $4, $6, L($7)}); }
  | unique_opt direction_opt INDEX IDENTIFIER ON table_name column_parens
      { $$ = N(K::kCreateIndex, {$1, $2, $4, $6, $7}); }
  | TABLE table_decl { $$ = $2; }
  | VIEW view_decl { $$ = $2; }
  | EXCEPTION IDENTIFIER string_literal { $$ = N(K::kCreateException, {$2, $3}); }
  | PROCEDURE procedure_decl { $$ = N(K::kCreateProcedure, {$2}); }
  | TRIGGER trigger_decl { $$ = N(K::kCreateTrigger, {$2}); }
  | GENERATOR generator_decl { $$ = N(K::kCreateGenerator, {$2}); }
  | DATABASE database_decl { $$ = N(K::kCreateDatabase, {$2}); }
  | DOMAIN domain_decl { $$ = N(K::kDomain, {$2}); }
  | SHADOW shadow_decl { $$ = N(K::kCreateShadow, {$2}); }
  ;

unique_opt:
    UNIQUE { $$ = N(K::kUnique, {}); }
  | %empty { $$ = 0; }
  ;

table_decl:
    table_name external_file_opt '(' table_elements ')'
      { $$ = N(K::kCreateTable, {$1, L($4), $2}); }
  ;

external_file_opt:
    EXTERNAL FILE string_literal { $$ = $3; }
  | EXTERNAL string_literal { $$ = $2; }
  | %empty { $$ = 0; }
  ;

table_elements:
    table_element
  | table_elements ',' table_element { $$ = N(K::kList, {$1, $3}); }
  ;

table_element:
    column_def
  | table_constraint_def
  ;

column_def:
    column_def_name column_type default_opt text_end column_constraints_opt collate_opt
      { $$ = N(K::kColumnDef, {$1, $3, $4, L($5), $6, $2, 0}); }
  | column_def_name non_array_type computed_by { $$ = N(K::kColumnDef, {$1, 0, 0, 0, 0, 0, $3}); }
  | column_def_name computed_by { $$ = N(K::kColumnDef, {$1, 0, 0, 0, 0, 0, $2}); }
  ;

column_def_name:
    column_ref { $$ = StartColumn($1); }
  ;

column_type:
    data_type text_start { $$ = 0; }
  | simple_column text_mark { $$ = N(K::kDomain, {$1, 0, 0, 0, 0}); }
  ;

computed_by:
    computed_keyword '(' text_start value text_end ')' { $$ = Computed($4, $5); }
  ;

computed_keyword:
    COMPUTED BY
  | COMPUTED
  ;

default_opt:
    DEFAULT signed_literal { $$ = $2; }
  | DEFAULT USER { $$ = N(K::kUser, {}); }
  | DEFAULT null_value { $$ = $2; }
  | %empty { $$ = 0; }
  ;

column_constraints_opt:
    %empty { $$ = 0; }
  | column_constraints
  ;

column_constraints:
    column_constraint_def
  | column_constraints column_constraint_def { $$ = N(K::kList, {$1, $2}); }
  ;

column_constraint_def:
    constraint_name_opt column_constraint { $$ = N(K::kConstraint, {$1, $2}); }
  ;

constraint_name_opt:
    CONSTRAINT IDENTIFIER { $$ = $2; }
  | %empty { $$ = 0; }
  ;

column_constraint:
    NOT NULL { $$ = N(K::kNull, {}); }
  | REFERENCES table_name column_parens_opt
      { $$ = N(K::kReferences, {N(K::kList, {DefinedColumn()}), $2, $3}); }
  | check_constraint_def
  | UNIQUE { $$ = N(K::kUnique, {}); }
  | PRIMARY KEY { $$ = N(K::kPrimaryKey, {}); }
  ;

check_constraint_def:
    text_start CHECK '(' search_condition ')' text_end { $$ = Check($4, $6); }
  ;

table_constraint_def:
    constraint_name_opt table_constraint { $$ = N(K::kConstraint, {$1, $2}); }
  ;

table_constraint:
    unique_constraint
  | primary_key_constraint
  | foreign_key_constraint
  | check_constraint_def
  ;

unique_constraint:
    UNIQUE column_parens { $$ = N(K::kUnique, {$2}); }
  ;

primary_key_constraint:
    PRIMARY KEY column_parens { $$ = N(K::kPrimaryKey, {$3}); }
  ;

foreign_key_constraint:
    FOREIGN KEY column_parens REFERENCES table_name column_parens_opt
      { $$ = N(K::kReferences, {$3, $5, $6}); }
  ;

view_decl:
    IDENTIFIER column_parens_opt AS text_mark view_query check_option_opt view_text_end
      { $$ = N(K::kCreateView, {$1, $2, $5, $6, $7}); }
  ;

view_query:
    query_spec { $$ = N(K::kSelect, {$1, 0}); }
  ;

check_option_opt:
    WITH CHECK OPTION { $$ = Check(0, 0, true); }
  | %empty { $$ = 0; }
  ;

alter_clause:
    TABLE table_name alter_ops { $$ = N(K::kAlterTable, {$2, L($3)}); }
  | EXCEPTION IDENTIFIER string_literal { $$ = N(K::kAlterException, {$2, $3}); }
  | TRIGGER trigger_alter_decl { $$ = N(K::kAlterTrigger, {$2}); }
  | PROCEDURE procedure_alter_decl { $$ = N(K::kAlterProcedure, {$2}); }
  | DATABASE database_alter_start database_alter_ops { $$ = N(K::kAlterDatabase, {}); }
  | DOMAIN simple_column domain_alter_ops { $$ = N(K::kAlterDomain, {$2}); }
  | INDEX index_state { $$ = $2; }
  ;

alter_ops:
    alter_op
  | alter_ops ',' alter_op { $$ = N(K::kList, {$1, $3}); }
  ;

alter_op:
    DROP column_ref { $$ = $2; }
  | DROP COLUMN column_ref { $$ = $3; }
  | DROP CONSTRAINT IDENTIFIER { $$ = N(K::kDropConstraint, {$3}); }
  | ADD column_def { $$ = $2; }
  | ADD COLUMN column_def { $$ = $3; }
  | ADD table_constraint_def { $$ = $2; }
  ;

drop_clause:
    INDEX index_owner '.' IDENTIFIER { $$ = N(K::kDropIndex, {$2, $4}); }
  | INDEX index_owner '.' QUOTED_STRING { $$ = N(K::kDropIndex, {$2, $4}); }
  | INDEX index_owner '.' PRIMARY { $$ = N(K::kDropIndex, {$2, 0}); }
  | TABLE table_name { $$ = N(K::kDropTable, {$2}); }
  | VIEW IDENTIFIER { $$ = N(K::kDropView, {$2}); }
  | EXCEPTION IDENTIFIER { $$ = N(K::kDropException, {$2}); }
  | PROCEDURE IDENTIFIER { $$ = N(K::kDropProcedure, {$2}); }
  | TRIGGER IDENTIFIER { $$ = N(K::kDropTrigger, {$2}); }
  | FILTER IDENTIFIER { $$ = N(K::kDropFilter, {$2}); }
  | DOMAIN IDENTIFIER { $$ = N(K::kDropDomain, {$2}); }
  | EXTERNAL FUNCTION IDENTIFIER { $$ = N(K::kDropFunction, {$3}); }
  | SHADOW positive_short { $$ = N(K::kDropShadow, {Int($2)}); }
  ;

index_owner:
    IDENTIFIER { $$ = Table($1, 0, 0, 0, 0); }
  | QUOTED_STRING { $$ = Table($1, 0, 0, Int(1), 0); }
  | database_table
  ;

/* Data types, written into the field being described */

data_type:
    non_array_type
  | array_type
  ;

non_array_type:
    simple_type
  | blob_type
  ;

simple_type:
    basic_type
  | character_type charset_opt
  ;

array_type:
    basic_type '[' array_dimensions ']' { Dimensions($3); }
  | character_type '[' array_dimensions ']' charset_opt { Dimensions($3); }
  ;

array_dimensions:
    array_range
  | array_dimensions ',' array_range { $$ = N(K::kList, {$1, $3}); }
  ;

array_range:
    signed_integer { $$ = Bounds($1); }
  | signed_integer ':' signed_integer { $$ = N(K::kList, {Int($1), Int($3)}); }
  ;

basic_type:
    national_type
  | exact_numeric_type
  | float_type
  | integer_keyword { Describe(T::kInteger); }
  | SMALLINT { Describe(T::kSmallInt); }
  | DATE { Describe(T::kDate); }
  | BOOLEAN { Describe(T::kBoolean); }
  | MONEY { Describe(T::kMoney); }
  | AUTOINC { Describe(T::kAutoInc); }
  | bytes_type
  | TIME { Describe(T::kTime); }
  | TIMESTAMP { Describe(T::kTimestamp); }
  ;

integer_keyword:
    INTEGER
  | INT
  ;

character_type:
    char_keyword '(' positive_short ')' { TypeAndLength(T::kChar, $3); }
  | char_keyword { TypeAndLength(T::kChar, 1); }
  | varchar_keyword '(' positive_short ')' { TypeAndLength(T::kVarChar, $3); }
  ;

char_keyword:
    CHARACTER
  | CHAR
  ;

varchar_keyword:
    VARCHAR
  | CHARACTER VARYING
  | CHAR VARYING
  ;

national_type:
    national_keyword '(' positive_short ')' { National(T::kChar, $3); }
  | national_keyword { National(T::kChar, 1); }
  | national_keyword VARYING '(' positive_short ')' { National(T::kVarChar, $4); }
  ;

national_keyword:
    NCHAR
  | NATIONAL CHARACTER
  | NATIONAL CHAR
  ;

exact_numeric_type:
    NUMERIC precision_opt { TypeCode(T::kNumeric); }
  | decimal_keyword precision_opt { TypeCode(T::kDecimal); }
  ;

decimal_keyword:
    DECIMAL
  | DEC
  ;

precision_opt:
    %empty { Precision(kNotGiven, kNotGiven); }
  | '(' positive_short ')' { Precision($2, 0); }
  | '(' positive_short ',' small_integer ')' { Precision($2, $4); }
  ;

float_type:
    FLOAT float_precision_opt { TypeCode(T::kFloat); }
  | LONG FLOAT float_precision_opt { TypeCode(T::kFloat); PrecisionOnly(8); }
  | REAL { TypeCode(T::kReal); PrecisionOnly(4); }
  | DOUBLE PRECISION { TypeCode(T::kDoublePrecision); PrecisionOnly(8); }
  ;

float_precision_opt:
    '(' positive_short ')' { Precision($2, 0); }
  | %empty { Precision(kNotGiven, kNotGiven); }
  | '(' positive_short ',' positive_short ')' { Precision($2, $4); }
  ;

bytes_type:
    BYTES '(' positive_short ')' { TypeAndLength(T::kBytes, $3); }
  | BYTES { TypeAndLength(T::kBytes, 1); }
  ;

blob_type:
    BLOB { Blob(1, 0); }
  | BLOB '(' blob_size ')' { Blob($3, 0); }
  | BLOB '(' blob_size ',' blob_size ')' { Blob($3, $5); }
  | BLOB '(' ',' blob_size ')' { Blob(1, $4); }
  ;

blob_size:
    INTEGER_LITERAL { $$ = InRange($1, 32767); }
  ;

charset_opt:
    CHARACTER SET charset_name { CharacterSet($3); }
  | %empty { $$ = 0; }
  ;

charset_name:
    IDENTIFIER
  ;

/* Text capture: marks and cuts of the statement text */

text_start:
    %empty { $$ = 0; MarkTokenStart(); }
  ;

text_mark:
    %empty { $$ = 0; MarkPosition(); }
  ;

text_end:
    %empty { $$ = TextFromMark(); }
  ;

view_text_end:
    %empty { $$ = ViewTextFromMark(yychar != QT_YYEMPTY); }
  ;

/* Privileges */

grant_statement:
    GRANT privileges ON grant_object TO user_grantees grant_option_opt { $$ = N(K::kGrant, {$4}); }
  | GRANT execute_privilege ON PROCEDURE procedure_name TO user_grantees grant_option_opt
      { $$ = N(K::kGrant, {$5}); }
  | GRANT privileges ON grant_object TO grantees { $$ = N(K::kGrant, {$4}); }
  | GRANT execute_privilege ON PROCEDURE procedure_name TO grantees { $$ = N(K::kGrant, {$5}); }
  ;

privileges:
    ALL
  | ALL PRIVILEGES
  | privilege_list
  ;

privilege_list:
    privilege
  | privilege_list ',' privilege
  ;

privilege:
    SELECT
  | INSERT
  | DELETE
  | UPDATE column_parens_opt
  ;

execute_privilege:
    EXECUTE
  ;

grant_object:
    table_name
  | TABLE table_name { $$ = $2; }
  ;

procedure_name:
    IDENTIFIER
  ;

user_grantees:
    user_grantee
  | user_grantees ',' user_grantee
  ;

user_grantee:
    IDENTIFIER
  | USER IDENTIFIER
  ;

grantees:
    object_grantee
  | grantees ',' object_grantee
  | grantees ',' user_grantee
  | user_grantees ',' object_grantee
  ;

object_grantee:
    PROCEDURE IDENTIFIER
  | TRIGGER IDENTIFIER
  | VIEW IDENTIFIER
  ;

grant_option_opt:
    WITH GRANT OPTION
  | %empty { $$ = 0; }
  ;

revoke_statement:
    REVOKE grant_option_for privileges ON grant_object FROM user_grantees
      { $$ = N(K::kRevoke, {$5}); }
  | REVOKE grant_option_for execute_privilege ON PROCEDURE procedure_name FROM user_grantees
      { $$ = N(K::kRevoke, {$6}); }
  | REVOKE privileges ON grant_object FROM user_grantees { $$ = N(K::kRevoke, {$4}); }
  | REVOKE execute_privilege ON PROCEDURE procedure_name FROM user_grantees
      { $$ = N(K::kRevoke, {$5}); }
  | REVOKE privileges ON grant_object FROM grantees { $$ = N(K::kRevoke, {$4}); }
  | REVOKE execute_privilege ON PROCEDURE procedure_name FROM grantees { $$ = N(K::kRevoke, {$5}); }
  ;

grant_option_for:
    GRANT OPTION FOR
  ;

/* Transactions and settings */

commit_statement:
    COMMIT work_opt retain_opt { $$ = N(K::kCommit, {}); }
  ;

work_opt:
    WORK
  | %empty { $$ = 0; }
  ;

retain_opt:
    RETAIN snapshot_opt
  | %empty { $$ = 0; }
  ;

snapshot_opt:
    SNAPSHOT
  | %empty { $$ = 0; }
  ;

rollback_statement:
    ROLLBACK work_opt { $$ = N(K::kRollback, {}); }
  ;

set_statement:
    set_transaction
  | set_generator
  | set_statistics
  ;

set_transaction:
    SET TRANSACTION transaction_opts_opt { $$ = N(K::kSetTransaction, {}); }
  ;

transaction_opts_opt:
    transaction_opts
  | %empty { $$ = 0; }
  ;

transaction_opts:
    transaction_opt
  | transaction_opts transaction_opt
  ;

transaction_opt:
    access_mode
  | lock_wait
  | isolation_mode
  | reserve_clause
  ;

access_mode:
    READ ONLY
  | READ WRITE
  ;

lock_wait:
    WAIT
  | NO WAIT
  ;

isolation_mode:
    ISOLATION LEVEL isolation_level
  | isolation_level
  ;

isolation_level:
    snapshot_level
  | READ UNCOMMITTED version_opt
  | READ COMMITTED version_opt
  ;

snapshot_level:
    SNAPSHOT
  | SNAPSHOT TABLE
  | SNAPSHOT TABLE STABILITY
  ;

version_opt:
    RECORD_VERSION
  | NO RECORD_VERSION
  | %empty { $$ = 0; }
  ;

reserve_clause:
    RESERV reserve_list
  ;

reserve_list:
    reserve_item
  | reserve_list ',' reserve_item
  ;

reserve_item:
    reserve_tables reserve_lock_opt
  ;

reserve_tables:
    table_name
  | reserve_tables ',' table_name
  ;

reserve_lock_opt:
    FOR lock_type lock_mode
  | %empty { $$ = 0; }
  ;

lock_type:
    SHARED
  | PROTECTED
  | %empty { $$ = 0; }
  ;

lock_mode:
    READ
  | WRITE
  ;

set_generator:
    SET GENERATOR IDENTIFIER TO signed_integer { $$ = N(K::kSetGenerator, {$3, Int($5)}); }
  ;

set_statistics:
    SET STATISTICS INDEX IDENTIFIER { $$ = N(K::kSetStatistics, {$4}); }
  ;

/* Declarations, procedure execution, BLOBs and the crosstab statement */

declare_statement:
    DECLARE declare_clause { $$ = $2; }
  ;

declare_clause:
    FILTER filter_decl { $$ = N(K::kDeclareFilter, {$2}); }
  | EXTERNAL FUNCTION function_decl { $$ = N(K::kDeclareFunction, {$3}); }
  ;

filter_decl:
    IDENTIFIER INPUT_TYPE subtype_value OUTPUT_TYPE subtype_value ENTRY_POINT string_literal
      MODULE_NAME string_literal
  ;

function_decl:
    IDENTIFIER function_args_opt RETURNS function_return ENTRY_POINT string_literal
      MODULE_NAME string_literal
  ;

function_args_opt:
    %empty { $$ = 0; }
  | function_args
  | '(' function_args ')' { $$ = $2; }
  ;

function_args:
    function_arg
  | function_args ',' function_arg
  ;

function_arg:
    field_start function_arg_type
  ;

function_arg_type:
    simple_type
  | BLOB { TypeCode(T::kBlob); }
  | CSTRING '(' positive_short ')' charset_opt { TypeAndLength(T::kCString, $3); }
  ;

function_return:
    function_return_value
  | '(' function_return_value ')' { $$ = $2; }
  ;

function_return_value:
    field_start function_arg_type
  | field_start function_arg_type BY VALUE
  | PARAMETER positive_short { $$ = 0; }
  ;

subtype_value:
    signed_short
  ;

exec_procedure_statement:
    EXECUTE PROCEDURE IDENTIFIER exec_inputs_opt { $$ = N(K::kExecuteProcedure, {$3}); }
  ;

exec_inputs_opt:
    exec_inputs
  | '(' exec_inputs ')' { $$ = $2; }
  | %empty { $$ = 0; }
  ;

exec_inputs:
    exec_input
  | exec_inputs ',' exec_input
  ;

exec_input:
    parameter
  | signed_literal
  | null_value
  ;

blob_statement:
    READ BLOB simple_column FROM table_name blob_filter_opt segment_opt
      { $$ = N(K::kReadBlob, {$3, $5}); }
  | INSERT BLOB simple_column INTO table_name blob_filter_opt segment_opt
      { $$ = N(K::kInsertBlob, {$3, $5}); }
  ;

blob_filter_opt:
    FILTER FROM blob_subtype TO blob_subtype
  | FILTER TO blob_subtype
  | %empty { $$ = 0; }
  ;

blob_subtype:
    subtype_value
  | parameter
  ;

segment_opt:
    MAXIMUM_SEGMENT segment_size
  | %empty { $$ = 0; }
  ;

segment_size:
    buffer_size
  | parameter
  ;

transform_statement:
    TRANSFORM function_value query_spec pivot_clause { $$ = N(K::kTransform, {$2, $3, $4}); }
  ;

pivot_clause:
    PIVOT column_ref { $$ = $2; }
  | PIVOT column_ref IN '(' constant_list ')' { $$ = $2; }
  ;

/* Procedures and triggers */

procedure_decl:
    IDENTIFIER proc_params_opt proc_returns_opt AS text_mark local_decls_opt proc_block text_end
  ;

procedure_alter_decl:
    IDENTIFIER proc_params_opt proc_returns_opt AS text_mark local_decls_opt proc_block text_end
  ;

proc_params_opt:
    '(' proc_params ')' { $$ = 0; }
  | %empty { $$ = 0; }
  ;

proc_params:
    proc_param
  | proc_params ',' proc_param
  ;

proc_param:
    param_def_name non_array_type
  ;

param_def_name:
    simple_column { $$ = StartField(AsNode($1)); }
  ;

proc_returns_opt:
    RETURNS proc_params_opt
  | %empty { $$ = 0; }
  ;

local_decls_opt:
    local_decls
  | %empty { $$ = 0; }
  ;

local_decls:
    local_decl
  | local_decls local_decl
  ;

local_decl:
    DECLARE VARIABLE column_def_name non_array_type ';'
  ;

proc_block:
    BEGIN proc_statements END
  | BEGIN proc_statements error_handlers END
  ;

proc_statements:
    proc_statement
  | proc_statements proc_statement
  ;

proc_statement:
    simple_proc_statement
  | proc_block
  ;

simple_proc_statement:
    assignment ';'
  | delete_statement ';'
  | EXCEPTION IDENTIFIER ';'
  | exec_procedure_step
  | for_select_step
  | if_step
  | insert_statement ';'
  | POST_EVENT value ';'
  | select_into_step
  | update_statement ';'
  | while_step
  | SUSPEND ';'
  | EXIT ';'
  ;

exec_procedure_step:
    EXECUTE PROCEDURE IDENTIFIER proc_inputs_opt proc_outputs_opt ';'
  ;

proc_inputs_opt:
    proc_inputs
  | '(' proc_inputs ')' { $$ = $2; }
  | %empty { $$ = 0; }
  ;

proc_outputs_opt:
    RETURNING_VALUES variable_list
  | RETURNING_VALUES '(' variable_list ')'
  | %empty { $$ = 0; }
  ;

proc_inputs:
    proc_input
  | proc_inputs ',' proc_input
  ;

proc_input:
    variable
  | signed_literal
  | column_ref
  ;

variable_list:
    variable
  | column_ref
  | variable_list ',' column_ref
  | variable_list ',' variable
  ;

for_select_step:
    FOR select_statement INTO variable_list cursor_def_opt DO proc_statement
  ;

cursor_def_opt:
    AS CURSOR IDENTIFIER
  | %empty { $$ = 0; }
  ;

if_step:
    IF '(' search_condition ')' THEN proc_statement ELSE proc_statement
  | IF '(' search_condition ')' THEN proc_statement
  ;

select_into_step:
    select_statement INTO variable_list ';'
  ;

while_step:
    WHILE '(' search_condition ')' DO proc_statement
  ;

error_handlers:
    error_handler
  | error_handlers error_handler
  ;

error_handler:
    WHEN error_codes DO proc_statement
  ;

error_codes:
    error_code
  | error_codes ',' error_code
  ;

error_code:
    SQLCODE signed_short
  | TRQCODE IDENTIFIER
  | EXCEPTION IDENTIFIER
  | ANY
  ;

trigger_decl:
    IDENTIFIER FOR table_name trigger_active_opt trigger_type trigger_position_opt text_start
      trigger_action text_end
  ;

trigger_alter_decl:
    IDENTIFIER trigger_active_opt trigger_type_opt trigger_position_opt text_start
      trigger_action_opt text_end
  ;

trigger_active_opt:
    ACTIVE
  | INACTIVE
  | %empty { $$ = 0; }
  ;

trigger_type:
    BEFORE INSERT
  | AFTER INSERT
  | BEFORE UPDATE
  | AFTER UPDATE
  | BEFORE DELETE
  | AFTER DELETE
  ;

trigger_type_opt:
    trigger_type
  | %empty { $$ = 0; }
  ;

trigger_position_opt:
    POSITION small_integer
  | %empty { $$ = 0; }
  ;

trigger_action:
    AS text_start local_decls_opt proc_block
  ;

trigger_action_opt:
    trigger_action
  | %empty { $$ = 0; }
  ;

generator_decl:
    IDENTIFIER
  ;

/* Databases, domains, shadows and index states */

database_decl:
    database_file database_init_opts_opt database_opts_opt
  ;

database_file:
    string_literal { ForgetLogFiles(); }
  ;

database_init_opts_opt:
    %empty { $$ = 0; }
  | database_init_opts
  ;

database_init_opts:
    database_init_opt
  | database_init_opts database_init_opt
  ;

database_init_opt:
    PAGE_SIZE equals_opt positive_short
  | LENGTH equals_opt unsigned_integer page_noise
  | USER string_literal
  | PASSWORD string_literal
  | SET NAMES string_literal
  ;

database_opts_opt:
    %empty { $$ = 0; }
  | database_opts
  ;

database_opts:
    database_opt
  | database_opts database_opt
  ;

database_opt:
    secondary_file
  | log_files
  | log_option
  | DEFAULT CHARACTER SET charset_name
  ;

log_files:
    log_default { OneLogFileClause(); }
  | log_file_clause { OneLogFileClause(); }
  ;

log_default:
    LOGFILE
  ;

log_file_clause:
    LOGFILE '(' log_file_list ')' OVERFLOW log_file
  | LOGFILE BASE_NAME log_file
  ;

log_file_list:
    log_file
  | log_file_list ',' log_file
  ;

log_file:
    file_name file_sizes { CheckLogFileSize($2); }
  ;

file_name:
    string_literal
  ;

file_sizes:
    %empty { $$ = 0; }
  | file_sizes file_size { $$ = $1 != 0 ? $1 : $2; }
  ;

/* A size from 1 to 99 pages is refused for a log file. */
file_size:
    SIZE equals_opt unsigned_integer { $$ = $3 >= 1 && $3 <= 99 ? 1 : 0; }
  ;

log_option:
    GROUP_COMMIT_WAIT_TIME equals_opt unsigned_integer
  | CHECK_POINT_LENGTH equals_opt unsigned_integer
  | NUM_LOG_BUFFERS equals_opt positive_short
  | LOG_BUFFER_SIZE equals_opt buffer_size
  ;

secondary_files_opt:
    %empty { $$ = 0; }
  | secondary_files
  ;

secondary_files:
    secondary_file
  | secondary_files secondary_file
  ;

secondary_file:
    file_keyword string_literal file_attributes_opt
  ;

file_keyword:
    FILE
  ;

file_attributes_opt:
    %empty { $$ = 0; }
  | file_attributes
  ;

file_attributes:
    file_attribute
  | file_attributes file_attribute
  ;

file_attribute:
    STARTING at_page_opt unsigned_integer
  | LENGTH equals_opt unsigned_integer page_noise
  ;

at_page_opt:
    %empty { $$ = 0; }
  | AT
  | AT PAGE
  ;

equals_opt:
    %empty { $$ = 0; }
  | '='
  ;

page_noise:
    %empty { $$ = 0; }
  | PAGE
  | PAGES
  ;

database_alter_start:
    %empty { $$ = 0; ForgetLogFiles(); }
  ;

database_alter_ops:
    database_alter_op
  | database_alter_ops database_alter_op
  ;

database_alter_op:
    ADD secondary_files
  | DROP LOGFILE
  | SET log_options
  | ADD log_files
  ;

log_options:
    log_option
  | log_options ',' log_option
  ;

domain_decl:
    column_def_name as_opt data_type text_start default_opt text_end domain_constraints_opt
      collate_opt
  ;

as_opt:
    AS
  | %empty { $$ = 0; }
  ;

domain_constraints_opt:
    %empty { $$ = 0; }
  | domain_constraints
  ;

domain_constraints:
    domain_constraint
  | domain_constraints domain_constraint
  ;

domain_constraint:
    domain_check
  ;

domain_check:
    not_null
  | check_constraint
  ;

not_null:
    NOT NULL
  ;

check_constraint:
    text_start CHECK '(' search_condition ')' text_end
  ;

domain_alter_ops:
    domain_alter_op
  | domain_alter_ops domain_alter_op
  ;

domain_alter_op:
    SET text_mark default_opt text_end
  | ADD CONSTRAINT check_constraint
  | ADD check_constraint
  | DROP DEFAULT
  | DROP CONSTRAINT
  ;

shadow_decl:
    positive_short shadow_mode shadow_conditional string_literal shadow_length_opt
      secondary_files_opt { $$ = Int($1); }
  ;

shadow_mode:
    MANUAL
  | AUTO
  | %empty { $$ = 0; }
  ;

shadow_conditional:
    %empty { $$ = 0; }
  | CONDITIONAL
  ;

shadow_length_opt:
    %empty { $$ = 0; }
  | LENGTH equals_opt unsigned_integer page_noise
  ;

index_state:
    IDENTIFIER ACTIVE { $$ = N(K::kAlterIndex, {$1}); }
  | IDENTIFIER INACTIVE { $$ = N(K::kAlterIndex, {$1}); }
  ;

%%
