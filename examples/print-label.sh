#!/bin/sh
# A verdict command for fwupdater --on-verdict (a label printer's stand-in): prints the
# device's serial number and verdict. fwupdater runs it with no shell in between and gives
# the verdict only in the environment, never on the command line:
#
#   fwupdater --station --on-verdict "sh examples/print-label.sh" DeviceSettings.ini firmware.bin
#
# FWUPDATER_RESULT (success or failure), FWUPDATER_STAGE, FWUPDATER_SERIAL, FWUPDATER_UUID,
# FWUPDATER_PORT, FWUPDATER_DEVICE_PATH, FWUPDATER_STATION, FWUPDATER_ATTEMPT and
# FWUPDATER_RECORD (the whole production record, one line of JSON). Its output goes to
# fwupdater's standard error; a non-zero exit status is one warning line there, and the
# station goes on. Replace the printf with the line's own label printer or MES client,
# handing it the values as arguments of its own ("$FWUPDATER_SERIAL" quoted, as here).
if [ "$FWUPDATER_RESULT" = success ]; then
  printf 'label: %s PASS serial %s\n' "${FWUPDATER_PORT:-$FWUPDATER_DEVICE_PATH}" \
    "$FWUPDATER_SERIAL"
else
  printf 'label: %s FAIL %s serial %s\n' "${FWUPDATER_PORT:-$FWUPDATER_DEVICE_PATH}" \
    "$FWUPDATER_STAGE" "${FWUPDATER_SERIAL:--}"
fi
