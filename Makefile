# Shortcuts for ./build.sh.
.PHONY: run test bench fuzz package
run test bench fuzz package:
	./build.sh $@
