# bash completion for zembrill: options, the names of formats, map and palette formats, the
# values of --mirrors and --greys, the classic format and output numbers, and files.

_zembrill() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local options="--mirrors --offset --length --ines --bank --stats --json --max --format --image
        --columns-first --blank --tileset --map --map-format --tile-base --palette --attr-map --known --output
        --png --columns --scale --grid --png-colors --progress --quiet --help --version --palette-format
        --palettes --palette-map --use-palettes --max-palettes --palette-time --color-zero --remap --greys
        --png-map --png-attr-map --png-palettes"
    local formats="nes1 nes2 gb2 snes2 snes4 pce snes3 snes8 mode7 gba4 nds4 gba8 nds8 md4 genesis4 sms4 gg4 wsc4
        ngp2"
    local map_formats="gb nes cgb snes gba md sms"
    local mirrors="none h v hv"
    local palette_formats="cgb snes gba md sms gg"
    COMPREPLY=()

    # An option and its value joined by "=". The "=" is in COMP_WORDBREAKS, so bash
    # usually splits "--format=sn" into "--format" "=" "sn" (and "--format=" into
    # "--format" "="); readline then replaces only the text after the "=". With "="
    # taken out of COMP_WORDBREAKS the option and its value stay one word.
    local name=$prev value=$cur joined=""
    if [[ $cur == --*=* ]]; then
        name=${cur%%=*}
        value=${cur#*=}
        joined=1
    elif [[ $cur == = && $prev == --* ]]; then
        name=$prev
        value=""
        joined=1
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
        name=${COMP_WORDS[COMP_CWORD - 2]}
        joined=1
    fi
    local values=""
    case $name in
        --mirrors) values=$mirrors ;;
        --format) values=$formats ;;
        --map-format) values=$map_formats ;;
        --palette-format) values=$palette_formats ;;
        --greys) values="light-first dark-first" ;;
        --tileset | --map | --png | --attr-map | --known | --output | --palettes | --palette-map | --use-palettes | \
            --png-map | --png-attr-map | --png-palettes)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$value")
            return 0
            ;;
        --offset | --length | --bank | --max | --columns | --scale | --png-colors | --tile-base | --palette | --max-palettes | \
            --palette-time | --color-zero) return 0 ;;
    esac
    if [[ -n $values ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$values" -- "$value")
        return 0
    fi
    [[ -n $joined ]] && return 0

    if [[ $cur == -* ]]; then
        local words=$options
        [[ $cur != --* ]] && words="-0 -1 -2 -3 $options"
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
}

complete -F _zembrill zembrill
