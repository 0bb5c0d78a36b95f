"""apt's answers to the release's questions of a set of lists, as python3-apt gives them: run as
`python3 -m releaser.askapt`, a question as JSON on standard input, its answer as JSON on standard
output. One process a question, as python3-apt keeps one configuration a process."""
import json
import sys

import apt_pkg


def configured(options):
    """apt set as apt-get -o would set it, each option "<name>=<value>"; and its cache of the lists."""
    apt_pkg.init_config()
    for option in options:
        name, value = option.split("=", 1)
        apt_pkg.config.set(name, value)
    apt_pkg.config.set("APT::Install-Recommends", "false")
    apt_pkg.init_system()
    return apt_pkg.Cache(None)


def served(options, names, native):
    """Each package's versions, "<name>[:<arch>]", each to the SHA-256 that the index gives its file."""
    cache = configured(options)
    records, answer = apt_pkg.PackageRecords(cache), {}
    for name in names:
        package_name, _, architecture = name.partition(":")
        answer[name] = {}
        try:
            package = cache[package_name, architecture or native]
        except KeyError:
            continue
        for version in package.version_list:
            for file in version.file_list:
                if records.lookup(file) and records.hashes.find("SHA256"):
                    answer[name][version.ver_str] = records.hashes.find("SHA256").hashvalue
                    break
    return answer


def resolved(options, variant, packages, pins):
    """What apt installs from nothing for a root of mmdebstrap's variant (the essential packages,
    then apt, then those of priority required) and the packages, at the pins' versions: a map
    "<name>[:<arch>]" to version, and [], or None and why."""
    cache = configured(options)
    native = apt_pkg.config.find("APT::Architecture")
    depcache = apt_pkg.DepCache(cache)

    def qualified(package):
        return package.name if package.architecture == native else f"{package.name}:{package.architecture}"
    for package in cache.packages:
        chosen = [version for version in package.version_list if version.ver_str == pins.get(qualified(package))]
        if chosen:
            depcache.set_candidate_ver(package, chosen[0])
    wanted = []
    for package in cache.packages:
        candidate = depcache.get_candidate_ver(package)
        if package.architecture == native and candidate and (
                package.essential or (variant == "minbase" and candidate.priority == apt_pkg.PRI_REQUIRED)):
            wanted.append(package)
    for name in (["apt"] if variant != "essential" else []) + packages:
        package_name, _, architecture = name.partition(":")
        try:
            wanted.append(cache[package_name, architecture or native])
        except KeyError:
            return None, [f"the archives serve no package {name}"]
    with apt_pkg.ActionGroup(depcache):
        for package in wanted:
            depcache.mark_install(package, True, True)
    try:
        apt_pkg.ProblemResolver(depcache).resolve(True)
    except SystemError as error:
        broken = [qualified(package) for package in cache.packages if depcache.is_inst_broken(package)]
        return None, [str(error).strip(), *(f"{name} cannot be installed" for name in broken[:10])]
    answer = {qualified(package): depcache.get_candidate_ver(package).ver_str for package in cache.packages
              if depcache.marked_install(package)}
    missing = [name for name in packages if name.removesuffix(f":{native}") not in answer]
    if missing or depcache.broken_count:
        return None, [f"{', '.join(missing) or 'a package'} cannot be installed with the rest"]
    return answer, []


if __name__ == "__main__":
    asked = json.load(sys.stdin)
    function = {"served": served, "resolved": resolved}[asked["question"]]
    try:
        answer = function(asked["options"], **asked["arguments"])
    except (apt_pkg.Error, SystemError) as error:  # what apt says, as one line
        sys.exit(f"python3-apt: {' '.join(str(error).split())}")
    json.dump(answer, sys.stdout)
