# The README's two set-up commands: CI runs the test command as the README
# gives it, that command is CMake's workflows and nothing else, and they
# cover every test preset; the run command builds through a workflow too.
source "$(dirname "$0")/common.sh"
source_dir=$1
readme=$source_dir/README.md
presets=$source_dir/CMakePresets.json

test_command=$(grep -E '^    bash tools/setup --tests' "$readme")
[ "$(wc -l <<<"$test_command")" -eq 1 ] || fail "the README has $(wc -l <<<"$test_command") test commands"
test_command=${test_command#    }
grep -qxF -- "$test_command" "$source_dir/.ci/run" || fail ".ci/run does not run the README's test command"

# Past the set-up, only workflows, each one that the presets define.
rest=${test_command#bash tools/setup --tests --windows && }
[ "$rest" != "$test_command" ] || fail "the test command does not begin with the set-up: $test_command"
python3 - "$presets" "$rest" <<'PY' || fail "the test command and the workflows disagree"
import json, re, sys
presets = json.load(open(sys.argv[1]))
steps = sys.argv[2].split(" && ")
named = []
for step in steps:
    m = re.fullmatch(r"cmake --workflow --preset (\S+)", step)
    if not m:
        sys.exit(f"not a workflow: {step}")
    named.append(m.group(1))
workflows = {w["name"]: w for w in presets["workflowPresets"]}
tested = set()
for name in named:
    if name not in workflows:
        sys.exit(f"no workflow preset {name}")
    tested |= {s["name"] for s in workflows[name]["steps"] if s["type"] == "test"}
every = {t["name"] for t in presets["testPresets"]}
if tested != every:
    sys.exit(f"test presets left out: {sorted(every - tested)}")
PY

run_command=$(grep -E '^    bash tools/setup && ' "$readme")
[ "$(wc -l <<<"$run_command")" -eq 1 ] || fail "the README has $(wc -l <<<"$run_command") run commands"
grep -qF 'cmake --workflow --preset build && ' <<<"$run_command" || fail "the run command builds otherwise: $run_command"
echo "commands: ok"
