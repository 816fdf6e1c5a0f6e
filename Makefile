# Shortcuts for ./build.sh.
.PHONY: run test bench fuzz
run test bench fuzz:
	./build.sh $@
