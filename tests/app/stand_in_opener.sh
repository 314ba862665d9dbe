#!/bin/sh
# A stand-in for the desktop's default programs, for tests of "open":
#   stand_in_opener.sh CONFIG_HOME DATA_HOME LOG [MIME_TYPE...]
# writes DATA_HOME/applications/sorvanta-stand-in.desktop, whose program
# appends every path it is asked to open to LOG, one line each, and
# CONFIG_HOME/mimeapps.list making it the default for each MIME type (by
# default folders, text, unknown and empty files). Point XDG_CONFIG_HOME and
# XDG_DATA_HOME at the two folders before the program under test starts.
set -eu
config=$1 data=$2 log=$3
shift 3
[ $# -gt 0 ] || set -- inode/directory text/plain application/octet-stream application/x-zerosize
mkdir -p "$config" "$data/applications"
opener=$data/sorvanta-stand-in-opener
cat >"$opener" <<SCRIPT
#!/bin/sh
for item in "\$@"; do printf '%s\n' "\$item" >>'$log'; done
SCRIPT
chmod +x "$opener"
{
    printf '[Desktop Entry]\nType=Application\nName=Stand-in opener\nNoDisplay=true\n'
    printf 'Exec="%s" %%f\n' "$opener"
    printf 'MimeType='
    printf '%s;' "$@"
    printf '\n'
} >"$data/applications/sorvanta-stand-in.desktop"
{
    printf '[Default Applications]\n'
    for type in "$@"; do printf '%s=sorvanta-stand-in.desktop\n' "$type"; done
} >"$config/mimeapps.list"
