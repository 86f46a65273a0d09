#!/usr/bin/env bash
# Builds the JACK driver with Wine's own tools, as a Wine-native library: kelvanjack.dll.so (the
# code, an ELF library linked with the machine's 32-bit JACK library) and kelvanjack.dll (the PE
# stub by which Windows programs and the registry find it; Wine loads the .so in its place from
# WINEDLLPATH).
#   build-native.sh SOURCE_DIR OBJECT_DIR OUTPUT_DIR
# The driver's structures follow the 32-bit Windows layout, where a double is 8-byte aligned
# inside a structure (-malign-double); the project's ASIO declarations check it.
set -euo pipefail
source_dir="$1"
objects="$2"
output="$3"
mkdir -p "$objects" "$output"
flags=(-m32 -O2 -g -malign-double -Wall -Wextra -DNOMINMAX -DUNICODE -D_UNICODE
    -I"$source_dir" -I"$source_dir/platform")
sources=(
    jack/JackClient.cpp
    jack/JackDriver.cpp
    jack/JackDriverModule.cpp
    jack/JackThreads.cpp
    platform/asio/driver/AsioDriverObject.cpp
    platform/asio/driver/ChannelRequest.cpp
    platform/asio/driver/DriverClassFactory.cpp
    platform/asio/driver/DriverClock.cpp
    platform/asio/driver/DriverCore.cpp
    platform/asio/driver/HostCallbacks.cpp
    platform/asio/driver/StreamThread.cpp
)
built=()
for source in "${sources[@]}"; do
    object="$objects/$(basename "$source" .cpp).o"
    wineg++ "${flags[@]}" -std=c++17 -c "$source_dir/$source" -o "$object"
    built+=("$object")
done
winegcc "${flags[@]}" -c "$source_dir/jack/JackThreadEnd.c" -o "$objects/JackThreadEnd.o"
built+=("$objects/JackThreadEnd.o")
# Wine's tools know an export list by its ending.
cp "$source_dir/jack/kelvanjack.exports" "$objects/kelvanjack.spec"
wineg++ -m32 -shared "$objects/kelvanjack.spec" "${built[@]}" -o "$output/kelvanjack.dll" \
    -ljack -lpthread -lole32 -luuid
winebuild -m32 --dll --fake-module -E "$objects/kelvanjack.spec" -F kelvanjack.dll \
    -o "$output/kelvanjack.dll"
