# Shortcuts for ./build.sh.
.PHONY: run test bench
run test bench:
	./build.sh $@
