# The README's commands. Each one first installs what the machine lacks (tools/setup.sh).
#   make run    build dist/ (TOLVANE.exe and tolvane.dat) and start the program under Wine
#   make test   build both presets and run every test
#   make bench  run the benchmarks
#   make dist   build dist/ only
.PHONY: setup native win32 dist run test test-native test-win32 bench clean

setup:
	@bash tools/setup.sh

native: setup
	cmake --preset native >/dev/null
	cmake --build --preset native

win32: setup
	cmake --preset win32 >/dev/null
	cmake --build --preset win32

dist: win32
	mkdir -p dist
	cp build/win32/bin/TOLVANE.exe dist/TOLVANE.exe
	cp build/win32/bin/winmap.exe dist/tolvane.dat

test-native: native
	ctest --preset native

test-win32: dist
	ctest --preset win32

test: test-native test-win32

run: dist
	cd dist && bash ../tools/run-gui.sh TOLVANE.exe

bench: dist native
	@for b in bench/*/run.sh; do echo "== $$b"; bash "$$b" || exit 1; done

clean:
	rm -rf build dist
