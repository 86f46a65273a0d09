"""The run command: checks what the user asked for, sets up Wine and a display, runs Kelvan.exe
through the run tool (kelvanctl.exe) and tells what came of it. scripts/run.sh is its entry."""
