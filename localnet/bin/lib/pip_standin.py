"""Stand-in for "python -m pip install --target DIR ...", for the mining dashboard.

Nothing is downloaded: every requested distribution becomes a tiny importable
package in the target directory, so the dashboard's readiness probe (which
imports the training stack with PYTHONPATH pointing there) and the training
worker stand-in find it. Output imitates an installer's progress lines.

Knobs (environment):
  VELMORA_LOCALNET_PIP_EXIT=N     print an error and exit with N before installing
  VELMORA_LOCALNET_PIP_SKIP=a,b   leave these import names out (the probe then fails)
"""
import os
import re
import sys

# Distribution name -> import name, where they differ.
IMPORT_NAMES = {
    "sentence-transformers": "sentence_transformers",
    "huggingface_hub": "huggingface_hub",
    "protobuf": "google_protobuf_standin",
}

# Exactly the options the dashboard sends; anything else is refused like an unknown option,
# so a change of the dashboard's command line shows up here.
FLAGS = {"--no-input", "--upgrade", "--no-cache-dir"}


def usage(message):
    print("ERROR: " + message, file=sys.stderr, flush=True)
    return 2


def import_name(requirement):
    name = re.split(r"[<>=!~;\[ ]", requirement, 1)[0].strip()
    return name, IMPORT_NAMES.get(name, name.replace("-", "_"))


def main(argv):
    if not argv or argv[0] != "install":
        return usage("the stand-in knows only 'install'")
    args = argv[1:]
    target = None
    packages = []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg in FLAGS:
            pass
        elif arg == "--target":
            i += 1
            if i >= len(args):
                return usage("--target needs a directory")
            target = args[i]
        elif arg.startswith("-"):
            return usage("no such option: " + arg)
        else:
            packages.append(arg)
        i += 1
    if target is None:
        return usage("the stand-in installs only into a --target directory")
    if not packages:
        return usage("You must give at least one requirement to install")

    code = os.environ.get("VELMORA_LOCALNET_PIP_EXIT", "")
    if code:
        print("ERROR: Could not find a version that satisfies the requirement torch", flush=True)
        return int(code)

    skipped = {s.strip() for s in os.environ.get("VELMORA_LOCALNET_PIP_SKIP", "").split(",") if s.strip()}
    os.makedirs(target, exist_ok=True)
    installed = []
    for requirement in packages:
        dist, module = import_name(requirement)
        print("Collecting %s" % requirement, flush=True)
        print("  Using the local stand-in of %s" % dist, flush=True)
        if module in skipped:
            continue
        package_dir = os.path.join(target, module)
        os.makedirs(package_dir, exist_ok=True)
        with open(os.path.join(package_dir, "__init__.py"), "w", encoding="utf-8") as handle:
            handle.write('"""Local stand-in of %s; it holds no code of it."""\n__version__ = "0.0.0"\n' % dist)
        installed.append(dist)
    print("Installing collected packages: " + ", ".join(installed), flush=True)
    print("Successfully installed " + " ".join(d + "-0.0.0" for d in installed), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
