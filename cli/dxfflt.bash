# Bash completion for dxfflt: commands, each command's options, the values of the options
# that take a fixed set, and DXF files and folders for the inputs.
#   source cli/dxfflt.bash        (or install it as share/bash-completion/completions/dxfflt)

_dxfflt() {
  local cur prev command
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=${COMP_WORDS[1]}
  COMPREPLY=()

  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "render info convert --help --version" -- "$cur"))
    return 0
  fi

  case "$prev" in
    --format) COMPREPLY=($(compgen -W "png svg pdf" -- "$cur")); return 0 ;;
    --colours) COMPREPLY=($(compgen -W "dxf mono grey" -- "$cur")); return 0 ;;
    --background) COMPREPLY=($(compgen -W "black white" -- "$cur")); return 0 ;;
    --draw) COMPREPLY=($(compgen -W "cad spec" -- "$cur")); return 0 ;;
    --out-dir) COMPREPLY=($(compgen -d -- "$cur")); return 0 ;;
    -o|--output|--manifest|--files-from) COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
    --size|--margin|-j|--jobs|--shard) return 0 ;;
  esac

  local options
  case "$command" in
    render) options="--output --out-dir --format --size --margin --background --colours --draw --jobs
                     --files-from --shard --manifest --help --version" ;;
    info) options="--json --draw --files-from --shard --help --version" ;;
    convert) options="--draw --help --version" ;;
    *) return 0 ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  fi
  # Inputs: DXF files in any case, and folders to go into.
  COMPREPLY=($(compgen -f -X '!*.[dD][xX][fF]' -- "$cur") $(compgen -d -- "$cur"))
  return 0
}

complete -o filenames -F _dxfflt dxfflt
