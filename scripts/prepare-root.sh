#!/bin/sh
# Prepares a unit root: the unit's folders and the files that ship with the
# unit (default tables and resources). Used by scripts/run.sh and the tests.
#   prepare-root.sh <root> [build dir] [--gateway [N]]
# --gateway: a root for gateway_bridge, whose network script (for eth0) and
# parameter file eeprom.vdr give it 198.18.0.N (default 1) with the MAC
# 02:00:00:00:00:NN (N in hex), the mask 255.255.255.0 and the gateway
# 198.18.0.254, as unit N of scripts/netns.sh has them.
set -eu
ROOT=$1
BUILD=${2:-build/run}
GATEWAY=""
if [ "${3:-}" = --gateway ]; then
    GATEWAY=${4:-1}
    case "$GATEWAY" in
        [1-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-3]) ;;
        *) echo "prepare-root: --gateway takes a number 1 to 253, not $GATEWAY" >&2; exit 2 ;;
    esac
fi
mkdir -p "$ROOT/dev" "$ROOT/tmp" "$ROOT/var" "$ROOT/sim" \
         "$ROOT/mnt/nand1-1" "$ROOT/mnt/nand1-2" "$ROOT/mnt/sdcard"
# The board has a real-time clock: the platform layer serves /dev/rtc0 from
# the unit's virtual clock when this marker is there.
touch "$ROOT/dev/rtc0"
# The screen caches the pages redraw their rows from.
mkdir -p "$ROOT/mnt/nand1-2/share"
# The SoC has a second video node: the JPEG engine answers at /dev/video1
# when its class folder is there (without it the unit asks the capture unit).
mkdir -p "$ROOT/sys/class/video4linux/video1"

# The firmware packages' public key (the build's test key, made by cmake in
# the build tree; tools/make_fw_package signs with its private half). Kept
# when present: a unit root may carry another key.
FW_KEY="$BUILD/fw_key/upgrade_key.pem"
if [ ! -e "$ROOT/mnt/nand1-1/upgrade_key.pem" ] && [ -f "$FW_KEY" ]; then
    cp "$FW_KEY" "$ROOT/mnt/nand1-1/upgrade_key.pem"
fi

# The factory parameter file, built from the parameter catalogue. It ships
# with the unit and the unit never writes it, so it is made afresh each time.
MAKE_DEFAULT="$BUILD/tools/make_io_default/make_io_default"
if [ -x "$MAKE_DEFAULT" ]; then
    "$MAKE_DEFAULT" "$ROOT/mnt/nand1-2/io_data_default_table.csv"
else
    echo "prepare-root: $MAKE_DEFAULT is not built: the unit runs without factory parameters" >&2
fi

# The ring tunes and their play list, made by tools/make_ring_tunes; kept
# when present, so a list edited in the root stays.
MAKE_TUNES="$BUILD/tools/make_ring_tunes/make_ring_tunes"
RINGS=$ROOT/mnt/nand1-2/rings
if [ ! -e "$RINGS/default.txt" ]; then
    if [ -x "$MAKE_TUNES" ]; then
        mkdir -p "$RINGS"
        "$MAKE_TUNES" "$RINGS"
    else
        echo "prepare-root: $MAKE_TUNES is not built: the unit rings without tunes" >&2
    fi
fi

# The resource files (fonts), written by the resource generator at build
# time (tools/make_ui_res); like the factory file they ship with the unit.
UI_RES="$BUILD/tools/make_ui_res/res"
if [ -f "$UI_RES/unicode_font1.ttf" ] && [ -f "$UI_RES/wryh1624.bin" ]; then
    mkdir -p "$ROOT/mnt/nand1-2/res"
    cp "$UI_RES/unicode_font1.ttf" "$UI_RES/wryh1624.bin" "$ROOT/mnt/nand1-2/res/"
    # The language packs ship as they are; language.ini is the unit's to
    # rewrite (the current language), so one already there is kept.
    for pack in "$UI_RES"/*.txt; do
        [ -f "$pack" ] && cp "$pack" "$ROOT/mnt/nand1-2/res/"
    done
    if [ ! -e "$ROOT/mnt/nand1-2/res/language.ini" ] && [ -f "$UI_RES/language.ini" ]; then
        cp "$UI_RES/language.ini" "$ROOT/mnt/nand1-2/res/"
    fi
    # The menu resources (images, their index files, the page definitions);
    # the manifest beside them is for tests and documents and does not ship.
    # background.jpg: the photo viewer's picture for a missing photo.
    for f in res.dat bkgd.idx icon.idx text.idx spri.idx misc.idx menu.dat background.jpg; do
        [ -f "$UI_RES/$f" ] && cp "$UI_RES/$f" "$ROOT/mnt/nand1-2/res/"
    done
else
    echo "prepare-root: $UI_RES holds no fonts (build ui_res): the unit shows no text" >&2
fi

# The board image's network script and manufacturing file; kept when present
# (the unit rewrites their tagged lines). The script's values are those of
# unit 1 of scripts/run.sh's network (198.18.0.1/24).
NAND1=$ROOT/mnt/nand1-1
if [ -n "$GATEWAY" ] && [ ! -e "$NAND1/route.sh" ]; then
    # The gateway's network script, in the form its network task writes.
    MAC=$(printf '02:00:00:00:00:%02x' "$GATEWAY")
    cat > "$NAND1/route.sh" <<SCRIPT
#!/bin/sh
usleep 1000000 //
/sbin/ifconfig eth0 down
/sbin/ifconfig eth0 hw ether $MAC #mac
/sbin/ifconfig eth0 198.18.0.$GATEWAY up #ip
/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev eth0 #mask
/sbin/route add default gw 198.18.0.254 dev eth0 #gateway
SCRIPT
    chmod 755 "$NAND1/route.sh"
fi
EEPROM=$ROOT/mnt/nand1-2/eeprom.vdr
if [ -n "$GATEWAY" ] && [ ! -e "$EEPROM" ]; then
    # The gateway's parameters: the built-in defaults with this network's
    # address, MAC, gateway and mask. It holds the access password: 0600.
    MAC=$(printf '02:00:00:00:00:%02x' "$GATEWAY")
    ( umask 077
      printf '0x808001=0x4446\n0x808002=WQ DS\n0x808003=PZ-48\n0x808004=WQ DS\n0x808005=PZ-48-TOP a1.0\n0x808006=0x40\n0x808007=0x40\n0x808008=0x10000000\n0x808009=0x1e080e\n0x80800a=0x4446\n0x80800c=WQ DS\n0x80800d=IP Gateway\n0x80800e=-\n0x80800f=-\n0x808010=-\n0x808011=0x1e080e\n0x808012=0x5a3c9e71\n0x808013=0x0\n0x808014=0x4446\n0x808015=0x0\n0x808016=198.18.0.%s\n0x808017=%s\n0x808018=198.18.0.254\n0x808019=255.255.255.0\n' \
          "$GATEWAY" "$MAC" > "$EEPROM" )
fi
if [ ! -e "$NAND1/route.sh" ]; then
    cat > "$NAND1/route.sh" <<'SCRIPT'
#!/bin/sh
/sbin/ifconfig lo 127.0.0.1 up
/sbin/ifconfig wlan0 hw ether 02:00:00:00:00:01 #mac
/sbin/ifconfig wlan0 198.18.0.1 up #ip
/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask
/sbin/route add default gw 198.18.0.254 dev wlan0 #gateway
SCRIPT
    chmod 755 "$NAND1/route.sh"
fi
if [ ! -e "$NAND1/mfg_sn" ]; then
    printf '#mfg_sn 000000000001\r\n#ip_node_id 1\n#dip_set_node_id 0\n' > "$NAND1/mfg_sn"
fi

# The SIP settings' default file, copied in place of a missing sipcfg.cfg.
# It ships without an account and with empty access codes (an empty code
# never matches), so an outside caller gets nothing until codes are set.
# "Use Default" on the SIP configuration page sets the codes of its
# [default_monCode] and [default_callCode] lines: the installer changes them.
SIPDEF=$ROOT/mnt/nand1-2/sipcfg_default.cfg
if [ ! -e "$SIPDEF" ]; then
    printf '# sipcfg.cfg\r\n\r\n[server]\t\t= \r\n[port]\t\t    = 5060\r\n[divert]\t\t= \r\n[account]\t\t= \r\n[password]\t    = \r\n[monCode]\t\t= \r\n[callCode]\t    = \r\n[div_pwd]\t\t= \r\n[serverIp]\t    = \r\n[QEL_AUTO_REG_SERVER_IPADD0]\t\t= \r\n[QEL_AUTO_REG_SERVER_IPADD1]\t\t= \r\n[QEL_AUTO_REG_SERVER_IPADD2]\t\t= \r\n[QEL_AUTO_REG_SERVER_IP0]\t\t    = \r\n[QEL_AUTO_REG_SERVER_IP1]\t\t    = \r\n[QEL_AUTO_REG_SERVER_IP2]\t\t    = \r\n[default_monCode]\t= 5831\r\n[default_callCode]\t= 6927\r\n' > "$SIPDEF"
    chmod 600 "$SIPDEF"
fi

# The account servers' check-word multiplier (net/registry/account_server.h): a
# secret shared with the servers, readable by the unit alone.
ACCOUNTCFG=$ROOT/mnt/nand1-2/account_server.cfg
if [ ! -e "$ACCOUNTCFG" ]; then
    (umask 077 && printf 'multiplier=0x9E3779B1\n' > "$ACCOUNTCFG")
    chmod 600 "$ACCOUNTCFG"
fi

# The login a new IP camera is offered on the camera pages, a setting of the
# unit (factory values; readable by the unit's own user only).
ONVIFCFG=$ROOT/mnt/nand1-2/onvif_default_user.cfg
if [ ! -e "$ONVIFCFG" ]; then
    (umask 077 && printf 'user=admin\npassword=tivok\n' > "$ONVIFCFG")
    chmod 600 "$ONVIFCFG"
fi

# The video resources a monitor can show (the monitor list): the four door
# stations of the bus, and the factory copy a restore puts back.
VRES=$ROOT/mnt/nand1-2/rid1014_VideoResource.csv
if [ ! -e "$VRES" ]; then
    printf '[TABLE_KEY_NAME]\r\nkey=,LOCAL_VRES_ID,NAME,ENABLE\r\nmax=,20,20,1\r\n[TABLE_KEY_VALUE]\r\nvalue=,1,Door station 1,1\r\nvalue=,2,Door station 2,1\r\nvalue=,3,Door station 3,1\r\nvalue=,4,Door station 4,1\r\n' > "$VRES"
    cp "$VRES" "$ROOT/mnt/nand1-2/rid1014_VideoResource_default.csv"
fi

# The board's sound cards: alsa-lib reads this file (ALSA_CONFIG_PATH, set by
# scripts/run.sh and the tests) and loads our plugin module, which plays the
# cards against the simulator's sound part (<root>/dev/sound). PCMs
# "default:0" (playback) and "default:1" (capture); mixers "hw:0", "hw:1"
# and "default".
SOUND_MODULE="$BUILD/platform/sound_card/libasound_module_unit_sound.so"
if [ -f "$SOUND_MODULE" ]; then
    SOUND_MODULE="$(cd "$(dirname "$SOUND_MODULE")" && pwd)/$(basename "$SOUND_MODULE")"
    cat > "$ROOT/sim/asound.conf" <<CONF
# The simulated board's sound cards (written by scripts/prepare-root.sh).
pcm_type.unit { lib "$SOUND_MODULE" }
ctl_type.unit { lib "$SOUND_MODULE" }
pcm.!default {
    @args [ CARD ]
    @args.CARD { type string default "0" }
    type unit
    card \$CARD
}
ctl.!default { type unit card default }
ctl.hw {
    @args [ CARD ]
    @args.CARD { type string default "0" }
    type unit
    card \$CARD
}
CONF
else
    echo "prepare-root: $SOUND_MODULE is not built: the unit runs without sound cards" >&2
fi
