#!/bin/sh
# Prepares a unit root: the unit's folders and the files that ship with the
# unit (default tables and resources). Used by scripts/run.sh and the tests.
#   prepare-root.sh <root> [build dir]
set -eu
ROOT=$1
BUILD=${2:-build/run}
mkdir -p "$ROOT/dev" "$ROOT/tmp" "$ROOT/var" "$ROOT/sim" \
         "$ROOT/mnt/nand1-1" "$ROOT/mnt/nand1-2" "$ROOT/mnt/sdcard"
# The board has a real-time clock: the platform layer serves /dev/rtc0 from
# the unit's virtual clock when this marker is there.
touch "$ROOT/dev/rtc0"

# The factory parameter file, built from the parameter catalogue. It ships
# with the unit and the unit never writes it, so it is made afresh each time.
MAKE_DEFAULT="$BUILD/tools/make_io_default/make_io_default"
if [ -x "$MAKE_DEFAULT" ]; then
    "$MAKE_DEFAULT" "$ROOT/mnt/nand1-2/io_data_default_table.csv"
else
    echo "prepare-root: $MAKE_DEFAULT is not built: the unit runs without factory parameters" >&2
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
else
    echo "prepare-root: $UI_RES holds no fonts (build ui_res): the unit shows no text" >&2
fi

# The board image's network script and manufacturing file; kept when present
# (the unit rewrites their tagged lines). The script's values are those of
# unit 1 of scripts/run.sh's network (198.18.0.1/24).
NAND1=$ROOT/mnt/nand1-1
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
SIPDEF=$ROOT/mnt/nand1-2/sipcfg_default.cfg
if [ ! -e "$SIPDEF" ]; then
    printf '# sipcfg.cfg\r\n\r\n[server]\t\t= \r\n[port]\t\t    = 5060\r\n[divert]\t\t= \r\n[account]\t\t= \r\n[password]\t    = \r\n[monCode]\t\t= \r\n[callCode]\t    = \r\n[div_pwd]\t\t= \r\n[serverIp]\t    = \r\n[QEL_AUTO_REG_SERVER_IPADD0]\t\t= \r\n[QEL_AUTO_REG_SERVER_IPADD1]\t\t= \r\n[QEL_AUTO_REG_SERVER_IPADD2]\t\t= \r\n[QEL_AUTO_REG_SERVER_IP0]\t\t    = \r\n[QEL_AUTO_REG_SERVER_IP1]\t\t    = \r\n[QEL_AUTO_REG_SERVER_IP2]\t\t    = \r\n' > "$SIPDEF"
    chmod 600 "$SIPDEF"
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
