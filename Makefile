# kServer build entry points. Every target first makes sure the build's
# Debian packages are present (scripts/deps.sh), so a fresh machine needs
# nothing by hand.

JOBS        ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR    := build/test
TSAN_DIR    := build/tsan
FUZZ_DIR    := build/fuzz
DATA_DIR    := data

# The test suites that exercise threads, run under ThreadSanitizer: a suite
# runs when its name contains one of these (ctest names a test Suite.Test).
# One name a line, in alphabetical order, so that additions merge apart.
TSAN_SUITE_NAMES := \
                    zbivRegistryThreads \
                    AliasHandlerThreads \
                    SqlDefinitionThreads \
                    SqlResultTableSessions \
                    Allocator \
                    AsyncCount \
                    AuditMonitor \
                    Bitmap \
                    BlockManager \
                    BlockTransaction \
                    BstarTreeThreads \
                    Breath \
                    BufferManager \
                    BuiltinFunctionThreads \
                    CacheTiers \
                    CallContextThreads \
                    ChannelThreads \
                    ClassFactoryThreads \
                    ClientThreads \
                    CommandIntegration \
                    CompletionQueue \
                    CursorOpenThreads \
                    DatabaseTables \
                    DBServerConfigurationThreads \
                    Deadlines \
                    EngineCleanup \
                    EpollReactor \
                    Event \
                    FolderSyncThreads \
                    Interfaced \
                    ItemStress \
                    KeepAliveService \
                    LifetimeMonitor \
                    ListHead \
                    LocalSocket \
                    Locked \
                    LogonThrottle \
                    MessageRelayThreads \
                    MessageRelayEndToEnd \
                    MessagingThreads \
                    Monitors \
                    NamedPipe \
                    NotifierIsolatorThreads \
                    Padlock \
                    PooledClient \
                    PooledFuzz \
                    PooledIdentifiers \
                    PooledLoad \
                    PooledRecords \
                    PooledRequests \
                    PooledServerCalls \
                    PooledWorkers \
                    Portal \
                    Queue \
                    RebuildIndex \
                    RecoverTask \
                    RefIntTarget \
                    RemoteAdminThreads \
                    RemoteAdministration \
                    RemoteCursorThreads \
                    RemoteSessionThreads \
                    RemoteSqlAbsentHolder \
                    RemoteSqlTransaction \
                    RemoteStatementEndToEnd \
                    ClientSessionThreads \
                    DatasetThreads \
                    ResolverHubThreads \
                    RestructureTask \
                    ScriptCommandThreads \
                    SecurityMonitorTest \
                    SecurityRights \
                    ServerDataModule \
                    ServerEngine \
                    ServerFolder \
                    ServerHostIntegration \
                    ServerHostSettings \
                    ServerObjects \
                    ServerPagesThreads \
                    ServerSocket \
                    ServerTaskThread \
                    ServerTransactionTest \
                    SessionNotifications \
                    SessionPoolThreads \
                    SharedMemory \
                    Snapshot \
                    StackGuard \
                    SqlCall \
                    SqlCatalogRoutineSessions \
                    SqlCatalogSessions \
                    SqlCheckSessions \
                    SqlContext \
                    SqlDataChangeSessions \
                    SqlAlterTableSessions \
                    SqlDataChangeWalks \
                    SqlDropRoutineSessions \
                    SqlDropTableSessions \
                    SqlEngineSessions \
                    SqlPreparedSessions \
                    SqlHashJoinThreads \
                    SqlIndexDefSessions \
                    SqlMergeJoinThreads \
                    SqlLockContainer \
                    QueryThreads \
                    SqlScriptFunctionThreads \
                    ScriptDatasetThreads \
                    SqlSelectThreads \
                    SqlStoredFunctionSessions \
                    SqlStoredProcSessions \
                    SqlTableProxyIndicesThreads \
                    SqlTableProxyThreads \
                    SqlTriggerSessions \
                    Sync \
                    SystemStoragePages \
                    SystemStorageThreads \
                    TableCursorLock \
                    TableCursorThread \
                    TableLock \
                    Thread \
                    Timer \
                    TransContext \
                    Tunnel \
                    VerifyChecksumTask \
                    WebServerThreads \
                    Winsock
zb_empty :=
zb_space := $(zb_empty) $(zb_empty)
TSAN_SUITES := $(subst $(zb_space),|,$(strip $(TSAN_SUITE_NAMES)))

# The programs that hold those suites; nothing else is built for the run, and
# of their units only those that hold such a suite or no test at all.
TSAN_TARGETS := \
                zb_test_platform \
                zb_test_memory \
                zb_test_foundation \
                zb_test_storage \
                zb_test_engine \
                zb_test_sql \
                zb_test_transport \
                zb_test_command \
                zb_test_host \
                zb_test_script \
                zb_test_bindings \
                zb_test_web \
                zb_test_client \
                zb_test_remoting \
                zb_sqlcheck

# make fuzz also runs the SQL checker's random queries (tools/sqlcheck) from
# the sanitizer test build for FUZZ_TIME seconds, compared with SQLite and
# checked by partitioning; a new seed each run unless one is given.
FUZZ_SQL_SEED ?= $(shell date +%s)
# make fuzz: how long each fuzzer runs, in seconds (long enough to reach the
# inputs that need a few steps of state, such as a connection's last
# release after several control messages), and the longest input it makes,
# in bytes (UTF-16 code units take two).
FUZZ_TIME   ?= 120
FUZZ_MAX_LEN ?= 16384
# The message-level fuzzers of the transports (header with the rest of a
# message, error-text block, logon body, decompression), the pooled
# transport's dispatch on unregistered and registered connections, the
# named-pipe transport's part assembly (server and client) and its mailslot
# parsers, the shared-memory transport's piece assembly, listener name check
# and dictionary reader, and the Winsock transport's byte streams cut at
# random points and its discovery datagrams, each run as long. Inputs they
# found are kept in tests/transport/fuzz/corpus/<name> and run first.
FUZZ_TRANSPORT := header error_block logon decompress pooled_unregistered pooled_registered \
                  pipe_server_parts pipe_client_parts pipe_mailslot_request pipe_mailslot_answer \
                  sm_assembly sm_listener_name sm_dictionary winsock_stream \
                  winsock_discovery_request winsock_discovery_answer
# Fuzzers of other libraries, as folder/name (program tests/<folder>/
# zb_fuzz_<folder>_<name>): the table cursor's batch insert stream and the
# command handler's request readers, the script compiler, the web server's
# request path, the remote objects' and the remote cursor's reply readers,
# the remoting channel's requests, the remoting value readers, the
# plugins' request bodies, the remote commands' request bodies and the
# invokable and dispatch stubs' requests and the message relay's client
# list state, each run as long. One a line, so that additions merge apart.
FUZZ_LIBRARY := \
                engine/insert_batch \
                command/requests \
                script/compiler \
                web/requests \
                client/replies \
                client/cursor_replies \
                client/statement_replies \
                remoting/channel \
                remoting/filers \
                remoting/plugins \
                remoting/commands \
                remoting/stubs \
                remoting/relaylist

.PHONY: all deps release release-configure test tsan fuzz bench build-times run clean

all: release

deps:
	@scripts/deps.sh

# The optimised configuration. release builds every target of it, test
# programs and benchmarks included; run builds only the server program and
# the libraries it links, so a first start does not wait for the rest.
release: release-configure
	cmake --build $(RELEASE_DIR) -j $(JOBS)

release-configure: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer; every test
# runs through ctest in parallel and any failure makes the target fail.
test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) -j $(JOBS) --output-on-failure --no-tests=error

# Debug build with ThreadSanitizer (the engine allocator takes its blocks
# from the platform heap there); only the thread suites run.
tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_TSAN=ON -DZB_BUILD_BENCH=OFF \
	  -DZB_TSAN_SUITES='$(TSAN_SUITES)'
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp $(TSAN_OPTIONS)" \
	  ctest --test-dir $(TSAN_DIR) -j $(JOBS) --output-on-failure --no-tests=error \
	  -R '^([^./]*/)?[^.]*($(TSAN_SUITES))[^.]*\.'

# The SQL tokenizer and recogniser under libFuzzer with AddressSanitizer and
# UBSan (clang only); only the harness and the libraries it links are built.
# The grammar tables are written out as seeds at every start; what the fuzzer
# learns is kept in $(FUZZ_DIR)/corpus, and an input that fails is written to
# $(FUZZ_DIR)/findings. An input that runs past -timeout seconds, or takes
# more memory than the limits, is a failure too. Last, the SQL checker's
# random queries run from the test build (see FUZZ_SQL_SEED).
fuzz:
	@scripts/deps.sh fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DZB_FUZZ=ON -DZB_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target zb_fuzz_sql_parse zb_fuzz_sql_build $(FUZZ_TRANSPORT:%=zb_fuzz_transport_%) \
	  $(foreach f,$(FUZZ_LIBRARY),zb_fuzz_$(subst /,_,$(f)))
	@rm -rf $(FUZZ_DIR)/seeds $(FUZZ_DIR)/seeds-build
	@mkdir -p $(FUZZ_DIR)/seeds $(FUZZ_DIR)/corpus $(FUZZ_DIR)/findings
	ZB_FUZZ_WRITE_SEEDS=$(FUZZ_DIR)/seeds $(FUZZ_DIR)/tests/sql/zb_fuzz_sql_parse \
	  -max_total_time=$(FUZZ_TIME) -max_len=$(FUZZ_MAX_LEN) -timeout=10 \
	  -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_DIR)/findings/ $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds
	@mkdir -p $(FUZZ_DIR)/seeds-build $(FUZZ_DIR)/corpus-build
	ZB_FUZZ_WRITE_SEEDS=$(FUZZ_DIR)/seeds-build $(FUZZ_DIR)/tests/sql/zb_fuzz_sql_build \
	  -max_total_time=$(FUZZ_TIME) -max_len=4096 -timeout=10 \
	  -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_DIR)/findings/build- $(FUZZ_DIR)/corpus-build $(FUZZ_DIR)/seeds-build
	@set -e; for t in $(FUZZ_TRANSPORT); do \
	  mkdir -p $(FUZZ_DIR)/corpus-transport-$$t; \
	  kept=tests/transport/fuzz/corpus/$$t; [ -d $$kept ] || kept=; \
	  $(FUZZ_DIR)/tests/transport/zb_fuzz_transport_$$t -max_total_time=$(FUZZ_TIME) -max_len=4096 \
	    -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/findings/$$t- $(FUZZ_DIR)/corpus-transport-$$t $$kept; \
	done
	@set -e; for f in $(FUZZ_LIBRARY); do \
	  d=$${f%%/*}; n=$$(echo $$f | tr / _); \
	  mkdir -p $(FUZZ_DIR)/corpus-$$n; \
	  $(FUZZ_DIR)/tests/$$d/zb_fuzz_$$n -max_total_time=$(FUZZ_TIME) -max_len=4096 \
	    -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/findings/$$n- $(FUZZ_DIR)/corpus-$$n; \
	done
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS) --target zb_sqlcheck
	$(TEST_DIR)/tools/sqlcheck/zb_sqlcheck --generate $(FUZZ_SQL_SEED) --count 100000000 --seconds $(FUZZ_TIME)

# PostgreSQL is installed here alone (deps.sh bench), for the benchmark that
# compares with pgbench.
bench: release
	@scripts/deps.sh bench
	@set -e; for b in $(RELEASE_DIR)/bench/zb_bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

run: release-configure
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target zbserver
	@mkdir -p $(DATA_DIR)
	@cp host/main/zbserver.init $(RELEASE_DIR)/host/main/zbserver.init
	$(RELEASE_DIR)/host/main/zbserver /INTERACTIVE "/CONFIG:$(abspath $(DATA_DIR))"

# Where the time of a build goes (slowest units, costliest headers, links):
# of the last make test build, or of a cold one with COLD=1.
build-times:
	@scripts/build-times.sh $(if $(COLD),--cold) $(BUILD_TIMES_DIR)

clean:
	rm -rf build
