// driver overlay: being written
