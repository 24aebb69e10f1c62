# Thin wrapper over CMake. `make demo` and `make test` are the README's commands.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# Each libFuzzer target runs this long in CI (processor seconds), one per core at a time;
# every target declared with corandel_fuzz is built and run.
FUZZ_SECONDS ?= 30
# Test binaries of the threaded layers, also run under ThreadSanitizer (only
# these are built there, so ctest finds only their tests).
TSAN_TARGETS ?= platform_dispatch_tests platform_dispatch_shutdown_tests platform_foundation_tests platform_net_tests mervo_foundation_tests mervo_srtp_tests mervo_crovik_tests mervo_transport_tests corandel_media_tests vesmo_rtc_base_tests vesmo_system_wrappers_tests vesmo_rtp_rtcp_tests vesmo_testing_tests platform_video_h264_session_tests vesmo_h264_tests vesmo_video_coding_tests vesmo_pacing_tests vesmo_congestion_tests vesmo_video_tests vesmo_tmr_tests vesmo_video_engine_tests vesmo_audio_coding_tests vesmo_aie_tests corandel_engine_thread_tests vesmo_audio_processing_tests vesmo_voice_engine_tests vesmo_engine_tests mervo_media_source_tests mervo_sink_tests mervo_media_consumer_tests mervo_core_testing_tests corandel_ime_tests platform_audio_tests mervo_device_manager_mac_tests mervo_media_source_mac_tests mervo_sink_mac_tests mervo_sink_mac_render_tests mervo_device_adapter_mac_tests mervo_filter_tests brisko_tests mervo_device_observer_mac_tests mervo_device_detection_mac_tests mervo_microphone_source_mac_tests platform_video_tests platform_video_v4l2_tests platform_audio_recorder_tests mervo_microphone_test_mac_tests mervo_speaker_test_mac_tests platform_audio_file_tests mervo_core_tests platform_video_screen_input_tests platform_screen_shareable_content_tests corandel_rtmp_support_tests mervo_logforupload_tests mervo_sink_rtmp_tests mervo_sdk_tests mervo_sdk_view_tests mervo_sdk_api_tests corandel_app_rtc_bridge_tests
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600
# Tests against real outside programs (label "peer") run once, in the plain
# build; under ThreadSanitizer only those also labelled "tsan" run.
SANITIZER_LABELS = -LE peer
# Sanitizer and fuzz reports need line tables only, which build much faster
# than full debug info.
SANITIZER_DEBUG = -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
# The optimised builds keep line tables too: enough for every stack a test or
# a crash report prints, a fifth less compile time and smaller, faster links
# than full debug info (a debugger session builds Debug).
LINE_TABLES = "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
TSAN_LABELS = -L '^(unit|integration|tsan)$$'

.PHONY: deps build demo test build-asan test-asan build-tsan test-tsan build-fuzz fuzz build-api-clang test-api-clang clean

deps:
	./tools/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(LINE_TABLES) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./tools/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && $(CTEST)

# The public RTC API headers' tests, built alone with clang++.
API_CLANG_BUILD ?= build-api-clang

build-api-clang:
	CXX=clang++ cmake -S mervo/mervo_sdk/api_check -B $(API_CLANG_BUILD) -G Ninja
	cmake --build $(API_CLANG_BUILD) -j $(JOBS)

test-api-clang: build-api-clang
	cd $(API_CLANG_BUILD) && $(CTEST)

# The sanitizer builds build only what they run. Clang builds the address
# sanitizer's tree in about half the processor time GCC takes, and checks
# more (enum values, the dynamic type of member accesses, scopes).
build-asan: deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DCORANDEL_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug $(SANITIZER_DEBUG)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target corandel_sanitizer_tests

test-asan: build-asan
	cd $(ASAN_BUILD) && LSAN_OPTIONS="$$LSAN_OPTIONS suppressions=$(CURDIR)/tools/lsan.supp" $(CTEST) $(SANITIZER_LABELS) -E _NOT_BUILT

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCORANDEL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug $(SANITIZER_DEBUG)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

test-tsan: build-tsan
	cd $(TSAN_BUILD) && TSAN_OPTIONS="$$TSAN_OPTIONS suppressions=$(CURDIR)/tools/tsan.supp" $(CTEST) $(TSAN_LABELS) -E _NOT_BUILT

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCORANDEL_SANITIZE=fuzz -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LINE_TABLES)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target corandel_all_fuzz

fuzz: build-fuzz
	./tools/run-fuzzers.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(API_CLANG_BUILD)
