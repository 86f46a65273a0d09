import sys

from runcommand.main import main

sys.exit(main(sys.argv[1:]))
