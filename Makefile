# Thin wrapper over CMake. `make demo` and `make test` are the README's commands.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# Each libFuzzer target runs this long in CI (seconds).
FUZZ_SECONDS ?= 20
FUZZ_TARGETS ?= launch_record_fuzz rest_reply_fuzz host_link_text_fuzz meeting_socket_message_fuzz netlink_fuzz websocket_frame_fuzz crovik_protocol_fuzz stun_parse_fuzz sdp_parse_fuzz json_rpc_message_fuzz
# Test binaries of the threaded layers, also run under ThreadSanitizer (only
# these are built there, so ctest finds only their tests).
TSAN_TARGETS ?= platform_dispatch_tests platform_foundation_tests platform_net_tests mervo_foundation_tests mervo_srtp_tests mervo_crovik_tests mervo_transport_tests corandel_media_tests
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build demo test test-asan test-tsan fuzz clean

deps:
	./tools/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./tools/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps
	$(MAKE) test BUILD=$(ASAN_BUILD) CMAKE_FLAGS="-DCORANDEL_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCORANDEL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 -E _NOT_BUILT

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCORANDEL_SANITIZE=fuzz -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	./tools/run-fuzzers.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
